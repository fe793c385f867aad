// The one place that picks this platform's implementation of each of the
// operating-system interfaces below.
#include "platform/NetworkPath.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignal.h"
#include "platform/WakeWatcher.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include "platform/LocalSocketInstance.h"
#include "platform/LogindWakeWatcher.h"
#include "platform/NetlinkNetworkPath.h"
#include "platform/SignalPipeTermination.h"

namespace corvane {
using SingleInstanceImpl = LocalSocketInstance;
using WakeWatcherImpl = LogindWakeWatcher;
using NetworkPathImpl = NetlinkNetworkPath;
using TerminationSignalImpl = SignalPipeTermination;
} // namespace corvane
#else
#error "Corvane has no platform layer for this system yet"
#endif

namespace corvane {

// Ownership goes to the caller. A QObject parent also deletes its children, so where a parent is
// given, the returned pointer has to go before it.
std::unique_ptr<SingleInstance> SingleInstance::system(QObject* parent)
{
    // The alias is fixed at compile time, so each platform's class behind it must be constructible
    // from a QString and a parent, in that order.
    return std::make_unique<SingleInstanceImpl>(QString(), parent);
}

std::unique_ptr<WakeWatcher> WakeWatcher::system(QObject* parent)
{
    return std::make_unique<WakeWatcherImpl>(parent);
}

std::unique_ptr<NetworkPath> NetworkPath::system(QObject* parent)
{
    return std::make_unique<NetworkPathImpl>(parent);
}

// Nothing here calls install(), so SIGTERM keeps its earlier handling until the caller does so and
// gets true back.
std::unique_ptr<TerminationSignal> TerminationSignal::system(QObject* parent)
{
    return std::make_unique<TerminationSignalImpl>(parent);
}

} // namespace corvane
