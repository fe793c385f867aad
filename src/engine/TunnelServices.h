#pragma once

#include "engine/LaunchPacer.h"
#include "ssh/Agent.h"
#include "ssh/KnownHosts.h"

#include <QString>
#include <optional>

namespace corvane {

// What every runner shares: our agent, our known-hosts file, and the ssh
// configuration file the lookup reads (absent: the machine's default).
struct TunnelServices {
    Agent* agent = nullptr;
    KnownHosts knownHosts;
    std::optional<QString> sshConfig;
    // Paces handshakes per server; absent: every launch goes at once.
    LaunchPacer* pacer = nullptr;
};

} // namespace corvane
