#pragma once

#include "engine/Entry.h"
#include "ssh/SSHConfig.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

// The exact argument list of one tunnel's ssh. A key login reads no
// configuration file, takes keys only from our agent and host keys only from
// our known-hosts file. An ssh login reads the user's configuration as ssh -G
// resolved it (loginConfig), keys and prompts as the user's ssh would, and
// host keys from our file and the user's.
namespace SSHCommand {

struct Inputs {
    Entry entry;
    Route route;
    std::optional<QString> proxy;
    QString identity;
    QString agent;
    QString knownHosts;
    QString hostKeyScript;
    bool known = false;
    // ssh login: the file SSHConfig::loginConfig was written to.
    QString loginConfig;
};

QStringList arguments(const Inputs& in);

// The alias ssh checks host keys under: the lower-cased server, bracketed
// with the port when the entry names one other than 22.
QString hostKeyAlias(const Entry& entry);

} // namespace SSHCommand

} // namespace corvane
