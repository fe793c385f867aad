#pragma once

#include <QString>

namespace corvane {

// The one diagnostic log: "$XDG_STATE_HOME/Logs/Corvane/Corvane.log" (the
// state home defaulting to ~/.local/state), one time-stamped English line per
// event, cut back to its last half megabyte once it passes a megabyte. All
// file work happens on one worker thread, "corvane.diagnostics", in call
// order. Off when the environment names "CORVANE_TEST_HOST".
class Diagnostics {
public:
    Diagnostics() = delete;

    // Appends "<UTC time stamp> <text>\n". Any thread; never blocks on the
    // file and never fails: a line that cannot be written is lost.
    static void log(const QString& text);
    // Where the log is, as the environment says now.
    static QString file();
    // Every line also goes to standard error at once, for a service whose
    // journal keeps what it writes there.
    static void alsoToStandardError(bool on);

    // Test hooks.
    // Blocks until every line handed over before the call is written or lost.
    static void flush();
    // Reads the switch and the file's location from the environment again,
    // for tests that give each case its own folders. Lines already handed
    // over keep the location they were logged for.
    static void rereadEnvironment();
};

} // namespace corvane
