/*
 * Brings the login item to the wanted state: set() calls a platform method only on a difference
 * and turns its std::exception into a log line.
 */
#include "platform/LoginItem.h"

#include "language/Phrase.h"
#include "platform/Diagnostics.h"
#include "platform/Paths.h"
#include "platform/XdgAutostart.h"

#include <QCoreApplication>

namespace corvane {

void LoginItem::set(bool on)
{
    // An entry that starts another program counts as not registered: on registers again, off
    // leaves it alone.
    if (on == isRegistered())
        return;
    try {
        if (on)
            registerProgram();
        else
            unregisterProgram();
    } catch (const std::exception& error) {
        Diagnostics::log(QStringLiteral("login item ") +
                         (on ? QStringLiteral("register") : QStringLiteral("unregister")) +
                         QStringLiteral(": ") + Phrase::of(error).english());
    }
}

std::unique_ptr<LoginItem> LoginItem::system()
{
    return std::make_unique<XdgAutostart>(XdgAutostart::defaultFile(),
                                          paths::launchPath(QCoreApplication::applicationFilePath()));
}

} // namespace corvane
