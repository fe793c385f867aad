#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

// The command line's side of a script's command: reads the arguments (from
// the command word on), sends the command to the Corvane running for this
// user, prints what it answers and gives its exit status. Wrong usage and
// a missing copy are told in the desktop's language, since no running copy
// is there to say which it uses. `socketPath` empty: the usual one.
int runScriptCommand(const QStringList& arguments, const QString& socketPath = {});

} // namespace corvane
