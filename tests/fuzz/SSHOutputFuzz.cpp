// ssh's diagnostic stream, line by line as the runner reads it, then the
// ending. A "# token: " line sets the run's secret, as in the recorded samples.
#include "FuzzInput.h"
#include "engine/SSHOutput.h"
#include "language/Trimmed.h"

using namespace corvane;
using namespace corvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SSHOutput output;
    const QString tokenLine = QStringLiteral("# token: ");
    // The child process trims each line this way and drops empty ones.
    const auto blank = [](QChar c) {
        return c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
               c.category() == QChar::Separator_Space;
    };
    for (const QString& raw : text(data, size).split(QLatin1Char('\n'))) {
        if (raw.startsWith(tokenLine)) {
            output.token = raw.mid(tokenLine.size()).trimmed();
            continue;
        }
        const QString line = trimmedBy(raw, blank);
        if (line.isEmpty())
            continue;
        const bool authenticated = output.authenticated;
        const auto decided = output.decided;
        const auto hopSaid = output.hopSaid;
        if (const auto service = output.service(line)) {
            if (service->kind == SSHOutput::Service::Kind::refused)
                require(output.authenticated, "a refusal counts only after authentication");
        }
        if (SSHOutput::channel(line))
            continue;
        const bool up = output.read(line);
        require(!up || output.authenticated, "no forwarding before authentication");
        // Authentication clears what the server's own text may have looked like.
        if (authenticated || !output.authenticated)
            require(!decided || output.decided == decided, "the first decision stays");
        require(!hopSaid || output.hopSaid == hopSaid, "the jump leg's first line stays");
    }
    const SSHOutput::Ending ending = output.ending(false);
    output.ending(true);
    if (const auto* retry = ending.as<SSHOutput::Retry>()) {
        if (const auto* onTheWay = retry->as<SSHOutput::Retry::OnTheWay>())
            require(!onTheWay->said.isEmpty(), "what was said on the way is not empty");
    }
    return 0;
}
