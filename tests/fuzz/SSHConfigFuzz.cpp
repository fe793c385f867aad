// `ssh -G` output and the decision over it: a route read from the output
// reads back the same once written out again, and every other outcome is a
// failure that says something.
#include "FuzzInput.h"
#include "ssh/SSHConfig.h"

using namespace corvane;
using namespace corvane::fuzz;

namespace {

// Writes one "keyword value" line per setting, in the form parse reads. A route with user a,
// hostname h and port 22 gives "user a", "hostname h" and "port 22" on three lines. Optional
// settings that are unset or empty get no line, so that they read back as unset.
QString written(const Route& route)
{
    QString text = QStringLiteral("user ") + route.user + QStringLiteral("\nhostname ") +
                   route.hostname + QStringLiteral("\nport ") + QString::number(route.port) +
                   QLatin1Char('\n');
    if (route.proxyJump)
        text += QStringLiteral("proxyjump ") + *route.proxyJump + QLatin1Char('\n');
    if (route.proxyCommand)
        text += QStringLiteral("proxycommand ") + *route.proxyCommand + QLatin1Char('\n');
    // Identity and certificate files take a line each, in list order, while the known-hosts files
    // below share one line, separated by spaces.
    for (const QString& file : route.identityFiles)
        text += QStringLiteral("identityfile ") + file + QLatin1Char('\n');
    for (const QString& file : route.certificateFiles)
        text += QStringLiteral("certificatefile ") + file + QLatin1Char('\n');
    if (!route.identityAgent.isEmpty())
        text += QStringLiteral("identityagent ") + route.identityAgent + QLatin1Char('\n');
    if (!route.hostKeyAlias.isEmpty())
        text += QStringLiteral("hostkeyalias ") + route.hostKeyAlias + QLatin1Char('\n');
    if (!route.userKnownHostsFiles.isEmpty())
        text += QStringLiteral("userknownhostsfile ") + route.userKnownHostsFiles.join(u' ') +
                QLatin1Char('\n');
    return text;
}

void requireFailure(const SSHConfig::Resolved& resolved)
{
    // get_if gives null for any other outcome, and the require after it aborts then, so the lines
    // below it may dereference the pointer.
    const auto* failure = std::get_if<SSHConfig::Failure>(&resolved);
    require(failure != nullptr, "a failure");
    require(!failure->said().isEmpty() && !failure->said().contains(QLatin1Char('\n')),
            "a failure is one line of text");
    failure->phrase().english();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = text(data, size);
    const std::optional<Route> route = SSHConfig::parse(input);
    // Zero stands for a good exit here, so decide must agree with parse on the same text: the same
    // route, or a failure when there is none.
    const SSHConfig::Resolved resolved = SSHConfig::decide(0, input, QString());
    if (route) {
        // Everything but the answer's own text, which is the input itself.
        std::optional<Route> again = SSHConfig::parse(written(*route));
        // The second parse read the rewritten text, so its resolved field is replaced before
        // comparing. If that parse gave nothing, again stays empty and the comparison below fails.
        if (again)
            again->resolved = route->resolved;
        require(again == route, "a route reads back the same");
        SSHConfig::loginConfig(*route);
        require(std::get_if<Route>(&resolved) && std::get<Route>(resolved) == *route,
                "a good exit takes the parsed route");
        // The hop is the host part of the proxy jump, or of the hostname when no jump is set.
        const QString hop = SSHConfig::destination(route->proxyJump.value_or(route->hostname)).host;
        SSHConfig::proxyCommand(*route, hop, std::nullopt);
        // The path holds a space, a single quote and a percent sign, which matter to shell quoting
        // and to ssh's own percent expansion.
        SSHConfig::proxyCommand(*route, hop, QStringLiteral("/tmp/a file's %d"));
    } else {
        requireFailure(resolved);
    }
    // Even output that parses as a route must not be taken when the exit status is not zero. The
    // second call does the same with no output at all.
    requireFailure(SSHConfig::decide(255, input, input));
    requireFailure(SSHConfig::decide(1, QString(), input));
    for (const QString& line : input.split(QLatin1Char('\n'))) {
        SSHConfig::destination(line);
        SSHConfig::fullQuote(line);
        SSHConfig::commandQuote(line);
    }
    return 0;
}
