#include "update/UpdateFramework.h"

#include <QCoreApplication>

// Set from the CMake cache; a plain build leaves both empty and so has no
// usable update channel.
#ifndef CORVANE_UPDATE_FEED
#define CORVANE_UPDATE_FEED ""
#endif
#ifndef CORVANE_UPDATE_PUBLIC_KEY
#define CORVANE_UPDATE_PUBLIC_KEY ""
#endif

namespace corvane {

UpdateBundle UpdateBundle::current()
{
    return {QStringLiteral(CORVANE_UPDATE_PUBLIC_KEY), QStringLiteral(CORVANE_UPDATE_FEED),
            QCoreApplication::applicationFilePath()};
}

} // namespace corvane
