#pragma once

#include <QString>

namespace corvane::paths {

// $XDG_DATA_HOME (default ~/.local/share) + "/Corvane": the store and known_hosts.
QString dataFolder();
// $XDG_CONFIG_HOME (default ~/.config) + "/Corvane": the store's key file
// on a machine without a keyring.
QString configFolder();
// $XDG_STATE_HOME (default ~/.local/state): the log lives below it.
QString stateHome();
// Base for the agent folder: $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
QString runtimeBase();

// The path that starts this program from now on: inside a per-user
// installation (<root>/versions/<version>/bin/corvane with <root>/current a
// link) the same program through `current`, so an update does not leave
// launchers pointing at an old version; otherwise `executable` itself.
QString launchPath(const QString& executable);

// The account this process runs as, from the password database: ssh expands
// "~" and %d to this home, not to $HOME.
struct Account {
    QString name;
    QString home;
    uint uid = 0;
};
Account account();

} // namespace corvane::paths
