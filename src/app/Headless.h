#pragma once

namespace corvane {

// Corvane without a desktop: `--headless` runs the engine, store and agent
// as a service (the command line and D-Bus drive it; the log also goes to
// standard error for the journal), and `key-file create` makes the store's
// key file for machines without a keyring. Needs no display and loads no
// interface library. Returns the exit status.
int runHeadless(int argc, char** argv);

} // namespace corvane
