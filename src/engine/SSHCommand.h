#pragma once

#include "engine/Entry.h"
#include "ssh/SSHConfig.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

// The exact argument list of one tunnel's ssh: no configuration file of its
// own, keys only from our agent, host keys only from our known-hosts file.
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
};

QStringList arguments(const Inputs& in);

// The alias ssh checks host keys under: the lower-cased server, bracketed
// with the port when the entry names one other than 22.
QString hostKeyAlias(const Entry& entry);

} // namespace SSHCommand

} // namespace corvane
