#pragma once

#include <QString>

namespace corvane::paths {

// $XDG_DATA_HOME (default ~/.local/share) + "/Corvane": the store and known_hosts.
QString dataFolder();
// $XDG_STATE_HOME (default ~/.local/state): the log lives below it.
QString stateHome();
// Base for the agent folder: $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
QString runtimeBase();

} // namespace corvane::paths
