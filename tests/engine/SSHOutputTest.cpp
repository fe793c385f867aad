/*
 * Feeds scripted ssh log lines to SSHOutput and checks which of them bring a forwarding up, what
 * the reader keeps and what ending() makes of it. Tables of cases drive the tests of read(),
 * channel(), ending() and service(), while the whole transcripts try channel() first and give
 * read() only what is left. The reader is stateful: it needs its token before the first script
 * line and its lines in order, because the first authentication line discards earlier failures and
 * lets announcements count from then on. The printers at the top turn mismatched values into text
 * that gtest can show.
 */
#include "engine/SSHOutput.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace corvane {

// Readable failures: gtest finds these through the types' namespace.
namespace {

// Puts the call operators of the given lambdas into one overload set, so std::visit picks a lambda
// by the type of the alternative held. There is no catch-all, so a new reason or ending that no
// lambda accepts stops the build here instead of printing as something vague.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// Absent and empty text have to look different in a failure: no value prints as absent, an empty
// string as a pair of quotes. A plain QString can be passed too and counts as present.
std::string quoted(const std::optional<QString>& text)
{
    return text ? "\"" + text->toStdString() + "\"" : std::string("absent");
}

// A HostKey passed by itself turns into a filled optional, which is how PrintTo() below shares
// this function with the optional fields. Algorithm and key text are parted by one space, in the
// order of a Corvane-hostkey line.
std::string describe(const std::optional<HostKey>& key)
{
    return key ? key->algorithm.toStdString() + " " + key->base64.toStdString()
               : std::string("absent");
}

std::string describe(const SSHOutput::Retry& retry)
{
    using R = SSHOutput::Retry;
    // Port 0 here is what the reader gives when it can't make out a number: the table expects
    // localPortInUse(0) for a bind line whose port text is missing and remotePortHeld(0) for
    // 99999999999999999999, which doesn't fit in 64 bits.
    const auto port = [](const char* name, qint64 p) {
        return std::string(name) + "(" + std::to_string(p) + ")";
    };
    // std::visit needs one return type from the whole set, so the lambdas that return a bare name
    // wrap it in std::string; a plain literal would come back as a const char* and fail to
    // compile.
    return std::visit(
        Overloaded{
            [&](const R::LocalPortInUse& c) { return port("localPortInUse", c.port); },
            [](const R::LocalAddressMissing& c) {
                return "localAddressMissing(" + quoted(c.address) + ")";
            },
            [&](const R::RemoteListenRefused& c) { return port("remoteListenRefused", c.port); },
            [&](const R::RemotePortHeld& c) { return port("remotePortHeld", c.port); },
            [](const R::Unreachable& c) { return "unreachable(" + quoted(c.detail) + ")"; },
            [](const R::Dropped& c) { return "dropped(" + quoted(c.last) + ")"; },
            [](const R::OnTheWay& c) { return "onTheWay(" + quoted(c.said) + ")"; },
            [](const R::StoppedAnswering&) { return std::string("stoppedAnswering"); },
            [](const R::UnknownName&) { return std::string("unknownName"); },
            [](const R::TooSlow&) { return std::string("tooSlow"); },
        },
        retry.reason);
}

// A Retry is itself one of the alternatives here, so its text is nested: a taken local port 8080
// prints as retry(localPortInUse(8080)). The overload for Retry has to be declared above for that
// call to find it.
std::string describe(const SSHOutput::Ending& ending)
{
    using E = SSHOutput::Ending;
    return std::visit(
        Overloaded{
            [](const E::HopRefused& c) { return "hopRefused(" + quoted(c.said) + ")"; },
            [](const E::HostKeyChanged& c) {
                return "hostKeyChanged(" + describe(c.presented) + ")";
            },
            [](const SSHOutput::Retry& c) { return "retry(" + describe(c) + ")"; },
            [](const E::RefusedKey&) { return std::string("refusedKey"); },
            [](const E::ForwardingDisabled& c) {
                return "forwardingDisabled(" + std::to_string(c.port) + ")";
            },
        },
        ending.value);
}

} // namespace

// The printers stay outside the unnamed namespace above: argument-dependent lookup searches
// corvane itself and doesn't follow the implicit using directive, so gtest would not find them
// inside it.
void PrintTo(const HostKey& key, std::ostream* out)
{
    *out << describe(key);
}

void PrintTo(const SSHOutput::Retry& retry, std::ostream* out)
{
    *out << describe(retry);
}

void PrintTo(const SSHOutput::Ending& ending, std::ostream* out)
{
    *out << describe(ending);
}

void PrintTo(const SSHOutput::Service& service, std::ostream* out)
{
    if (service.kind == SSHOutput::Service::Kind::answering)
        *out << "answering";
    else
        *out << "refused(" << service.host.toStdString() << ":" << service.port << ", \""
             << service.reason.toStdString() << "\")";
}

void PrintTo(const SSHOutput& s, std::ostream* out)
{
    *out << "{presented " << describe(s.presented) << ", forwardRefused " << s.forwardRefused
         << ", decided " << (s.decided ? describe(*s.decided) : std::string("absent")) << ", last "
         << quoted(s.last) << ", hopSaid " << quoted(s.hopSaid) << ", listenerPending "
         << s.listenerPending << ", token " << s.token.toStdString() << ", authenticated "
         << s.authenticated << "}";
}

} // namespace corvane

using namespace corvane;

namespace {

using Ending = SSHOutput::Ending;
using Retry = SSHOutput::Retry;
using Channel = SSHOutput::Channel;

// Reads up to the terminating zero, so a script line can't hold a zero character itself. The
// char16_t literals let cases spell controls and non-ASCII letters as escapes, and one beyond the
// basic plane, like the numeral in localPortOtherNumeralBeyondBmp, becomes a surrogate pair.
QString q(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// The secret the runner gives each run; the scripts' lines carry it.
const QString kToken = QStringLiteral("t0k");

// The Corvane-hostkey lines in the scripts spell these two keys out again, so a changed value here
// needs the same change there, or the expected presented key no longer matches.
const HostKey keyA{QStringLiteral("ssh-ed25519"), QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIA1")};
const HostKey keyB{QStringLiteral("ecdsa-sha2-nistp256"), QStringLiteral("AAAAE2VjZHNhLXNoYTI")};

// Lines as they reach the reader, and what it must hold afterwards. `up`
// lists the indexes of the lines for which read() gives true.
struct ReadCase {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
    // be unique within the table.
    const char* name;
    // Pointers to string literals, which live as long as the program. gtest copies the cases and
    // runs them after static initialisation, so a pointer into a temporary string would be
    // dangling by then.
    std::vector<const char16_t*> lines;
    // Names only the fields that the lines should change; the rest keep their defaults. A case
    // that expects {} thus checks that its lines left the reader as it began, as in
    // reporterLinesNeverAnnounce.
    SSHOutput after;
    // Empty unless given, so a case without indexes also checks that read() gave true for none of
    // its lines.
    std::vector<size_t> up = {};
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

// In the table, a case that expects an up index has an Authenticated line before it, since the
// reader ignores announcements until then: announcementsBeforeAuthenticationAreNotUp feeds it both
// kinds and expects {}. The first such line also wipes failures read earlier, so a banner's
// "Permission denied (publickey)" is gone, while a second one wipes nothing and the decision for
// port 80 stays.
class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, readsLinesInto)
{
    const ReadCase& c = GetParam();
    SSHOutput output;
    // Has to be set before the first line: reporter and jump lines count only when the word after
    // their tag is this token. With t0k set, lines tagged t0kk or t1k are passed over, and they
    // are not remembered as errors either.
    output.token = kToken;
    std::vector<size_t> up;
    // Order is part of what is tested. "Remote: port forwarding refused" before the failure for
    // port 8080 gives remoteListenRefused(8080); the same two lines swapped give
    // remotePortHeld(8080), because the decision is made at the failure line and the later refusal
    // only sets forwardRefused.
    for (size_t i = 0; i < c.lines.size(); ++i) {
        // Reading goes on after a true. In localForwardUpWhenListenerFollows the announcement at
        // index 2 gives false and only sets listenerPending; the listener at index 3 gives true
        // and clears it, so up is {3}. In listenerReportedOnce a second listener with no
        // announcement of its own adds nothing.
        if (output.read(q(c.lines[i])))
            up.push_back(i);
    }
    EXPECT_EQ(up, c.up);
    SSHOutput expected = c.after;
    expected.token = kToken;
    // Text is expected as the reader tidies it. Control characters are removed with nothing put in
    // their place, so a carriage return between broken and pipe leaves brokenpipe. An unreachable
    // reason also has its first letter lowered, so "No route" with a control character inside
    // becomes "no route".
    EXPECT_EQ(output, expected);
}

// clang-format off
const ReadCase readCases[] = {
    // Host-key reporter.
    {"hostKeyTwoPieces",
     {u"Corvane-hostkey t0k ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA1"},
     {.presented = keyA}},
    {"hostKeyEmptyPiecesDropped",
     {u"Corvane-hostkey t0k   ssh-ed25519  AAAAC3NzaC1lZDI1NTE5AAAAIA1"},
     {.presented = keyA}},
    {"hostKeyMalformedLeavesEarlier",
     {u"Corvane-hostkey t0k ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA1",
      u"Corvane-hostkey t0k ssh-rsa",
      u"Corvane-hostkey t0k ssh-rsa AAAAB3 extra",
      u"Corvane-hostkey t0k NONE AAAAB3",
      u"Corvane-hostkey t0k ssh-rsa\tAAAAB3"},
     {.presented = keyA}},
    {"hostKeyLaterReplaces",
     {u"Corvane-hostkey t0k ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA1",
      u"Corvane-hostkey t0k ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTI"},
     {.presented = keyB}},
    {"reporterLinesNeverAnnounce",
     {u"Corvane-hostkey t0k Local forwarding listening on 127.0.0.1 port 8080",
      u"Corvane-hostkey t0k remote forward success for: listen",
      u"Corvane-hop t0k debug1: Local forwarding listening on 127.0.0.1 port 8080.",
      u"Corvane-hop t0k debug1: channel 0: new port-listener [port listener] (inactive timeout: 0)",
      u"Corvane-hop t0k debug1: remote forward success for: listen localhost:9000"},
     {}},

    // Jump leg.
    {"hopPermissionDenied",
     {u"Corvane-hop t0k  \tuser@jump: Permission denied (publickey).",
      u"Corvane-hop t0k Host key verification failed."},
     {.decided = Ending::hopRefused(QStringLiteral("user@jump: Permission denied (publickey)."))}},
    {"hopHostKeyFailed",
     {u"Corvane-hop t0k Host key verification failed.",
      u"Host key verification failed."},
     {.decided = Ending::hopRefused(QStringLiteral("Host key verification failed."))}},
    {"hopFirstMeaningfulLineKept",
     {u"Corvane-hop t0k debug1: Connecting to jump.example.net [192.0.2.7] port 22.",
      u"Corvane-hop t0k Warning: Permanently added 'jump.example.net' (ED25519) to the list of known hosts.",
      u"Corvane-hop t0k \u00a0",
      u"Corvane-hop t0k   channel 0: open failed: connect failed: Connection refused",
      u"Corvane-hop t0k stdio forwarding failed"},
     {.hopSaid = QStringLiteral("channel 0: open failed: connect failed: Connection refused")}},
    {"hopLinesNeverBecomeLast",
     {u"kex_exchange_identification: Connection closed by remote host",
      u"Corvane-hop t0k ssh: connect to host jump.example.net port 22: Connection refused"},
     {.last = QStringLiteral("kex_exchange_identification: Connection closed by remote host"),
      .hopSaid = QStringLiteral("ssh: connect to host jump.example.net port 22: Connection refused")}},

    // Local forward: up only once its listener exists.
    {"localForwardUpWhenListenerFollows",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"debug1: Local connections to 127.0.0.1:54099 forwarded to remote address localhost:55045",
      u"debug1: Local forwarding listening on 127.0.0.1 port 54099.",
      u"debug1: channel 0: new port-listener [port listener] (inactive timeout: 0)",
      u"debug1: Requesting no-more-sessions@openssh.com",
      u"debug1: Entering interactive session."},
     {.authenticated = true},
     {3}},
    {"localForwardOlderListenerWording",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"debug1: Local forwarding listening on 127.0.0.1 port 8080.",
      u"debug1: channel 0: new [port listener]"},
     {.authenticated = true},
     {2}},
    {"announcementAloneIsNotUp",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"debug1: Local forwarding listening on 127.0.0.1 port 8080.",
      u"debug1: Requesting no-more-sessions@openssh.com"},
     {.listenerPending = true, .authenticated = true}},
    {"listenerWithoutAnnouncementIsChatter",
     {u"debug1: channel 0: new port-listener [port listener] (inactive timeout: 0)"},
     {}},
    {"listenerReportedOnce",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"debug1: Local forwarding listening on 127.0.0.1 port 8080.",
      u"debug1: channel 0: new port-listener [port listener] (inactive timeout: 0)",
      u"debug1: channel 1: new port-listener [port listener] (inactive timeout: 0)"},
     {.authenticated = true},
     {2}},
    {"portTakenAfterAnnouncement",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"debug1: Local forwarding listening on 127.0.0.1 port 43523.",
      u"bind [127.0.0.1]:43523: Address already in use",
      u"channel_setup_fwd_listener_tcpip: cannot listen to port: 43523",
      u"Could not request local forwarding."},
     {.decided = Ending::retry(Retry::localPortInUse(43523)),
      .last = QStringLiteral("Could not request local forwarding."),
      .authenticated = true}},
    {"otherBindFailureDisarmsAndIsRemembered",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"debug1: Local forwarding listening on 127.0.0.1 port 80.",
      u"bind [127.0.0.1]:80: Permission denied",
      u"debug1: channel 0: new port-listener [port listener] (inactive timeout: 0)"},
     {.last = QStringLiteral("bind [127.0.0.1]:80: Permission denied"), .authenticated = true}},

    // Reverse forward: up at the server's answer.
    {"remoteForwardSuccess",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"debug1: Remote connections from localhost:50077 forwarded to local address localhost:55045",
      u"debug1: ssh_init_forwarding: expecting replies for 1 forwards",
      u"debug1: remote forward success for: listen localhost:50077, connect localhost:55045",
      u"debug1: forwarding_success: all expected forwarding replies received"},
     {.authenticated = true},
     {3}},
    {"remoteRefusedThenFailed",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"debug1: Remote: port forwarding refused",
      u"Warning: remote port forwarding failed for listen port 8080"},
     {.forwardRefused = true, .decided = Ending::retry(Retry::remoteListenRefused(8080)),
      .authenticated = true}},
    // AllowTcpForwarding no or local: nothing will change until the
    // administrator does, so it is no held port.
    {"remoteForwardingDisabled",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"debug1: Remote: Server has disabled port forwarding.",
      u"Error: remote port forwarding failed for listen port 8080"},
     {.forwardingDisabled = true, .decided = Ending::forwardingDisabled(8080), .authenticated = true}},
    // Said before authentication, it is the server's own text and counts for nothing.
    {"forwardingDisabledBeforeAuthentication",
     {u"debug1: Remote: Server has disabled port forwarding.",
      u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"Error: remote port forwarding failed for listen port 8080"},
     {.decided = Ending::retry(Retry::remotePortHeld(8080)), .authenticated = true}},
    {"serverSoftware",
     {u"debug1: Remote protocol version 2.0, remote software version dropbear_2022.83"},
     {.serverSoftware = QStringLiteral("dropbear_2022.83")}},
    {"remoteFailedWithoutRefusal",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"Warning: remote port forwarding failed for listen port 8080",
      u"debug1: Remote: port forwarding refused"},
     {.forwardRefused = true, .decided = Ending::retry(Retry::remotePortHeld(8080)),
      .authenticated = true}},
    {"remotePortTextMissing",
     {u"Error: remote port forwarding failed for listen port"},
     {.decided = Ending::retry(Retry::remotePortHeld(0))}},
    {"remotePortBeyond64Bits",
     {u"Warning: remote port forwarding failed for listen port 99999999999999999999"},
     {.decided = Ending::retry(Retry::remotePortHeld(0))}},

    // Decisions; the first one stays.
    {"refusedKey",
     {u"deploy@db.example.net: Permission denied (publickey,keyboard-interactive).",
      u"ssh: connect to host db.example.net port 22: Connection refused"},
     {.decided = Ending::refusedKey()}},
    {"passwordOnlyDenialIsRemembered",
     {u"deploy@db.example.net: Permission denied (password)."},
     {.last = QStringLiteral("deploy@db.example.net: Permission denied (password).")}},
    {"hostKeyFailureCarriesPresentedKey",
     {u"Corvane-hostkey t0k ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA1",
      u"Host key verification failed.",
      u"Corvane-hostkey t0k ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTI"},
     {.presented = keyB, .decided = Ending::hostKeyChanged(keyA)}},
    {"hostKeyFailureBeatsLaterRefusedKey",
     {u"Host key verification failed.",
      u"deploy@db.example.net: Permission denied (publickey)."},
     {.decided = Ending::hostKeyChanged(std::nullopt)}},
    {"localPortInUse",
     {u"bind [127.0.0.1]:8080: Address already in use"},
     {.decided = Ending::retry(Retry::localPortInUse(8080))}},
    {"localPortTextMissing",
     {u"bind [127.0.0.1]:: Address already in use"},
     {.decided = Ending::retry(Retry::localPortInUse(0))}},
    {"localPortOtherNumeral",
     {u"bind [127.0.0.1]:80\u0663: Address already in use"},
     {.decided = Ending::retry(Retry::localPortInUse(0))}},
    {"localPortOtherNumeralBeyondBmp",
     {u"bind [127.0.0.1]:80\U0001D7D8: Address already in use"},
     {.decided = Ending::retry(Retry::localPortInUse(0))}},
    {"serverStoppedAnswering",
     {u"Timeout, server db.example.net not responding.",
      u"ssh: Could not resolve hostname db.example.net: Name or service not known"},
     {.decided = Ending::retry(Retry::stoppedAnswering())}},
    {"bannerTimeout",
     {u"Connection timed out during banner exchange"},
     {.decided = Ending::retry(Retry::stoppedAnswering())}},
    {"timeoutWithoutNotRespondingIsRemembered",
     {u"Timeout, server db.example.net closed the session"},
     {.last = QStringLiteral("Timeout, server db.example.net closed the session")}},
    {"unknownName",
     {u"ssh: Could not resolve hostname nowhere.invalid: Name or service not known"},
     {.decided = Ending::retry(Retry::unknownName())}},
    {"unreachableLowersFirstLetter",
     {u"ssh: connect to host 192.0.2.1 port 22: No route to host"},
     {.decided = Ending::retry(Retry::unreachable(QStringLiteral("no route to host")))}},
    {"unreachableKeepsRestOfText",
     {u"ssh: connect to host db.example.net port 22: Connection refused: RST from Host"},
     {.decided = Ending::retry(Retry::unreachable(QStringLiteral("rST from Host")))}},
    {"unreachableNonAsciiLetter",
     {u"ssh: connect to host db.example.net port 22: \u00c9chec"},
     {.decided = Ending::retry(Retry::unreachable(q(u"\u00e9chec")))}},

    // What is remembered as the last error-like line.
    {"chatterNeverLast",
     {u"kex_exchange_identification: read: Connection reset by peer",
      u"debug1: Exit status 255",
      u"OpenSSH_9.2p1 Debian-2+deb12u10, OpenSSL 3.0.22 25 Aug 2026",
      u"Warning: Permanently added 'db.example.net' (ED25519) to the list of known hosts.",
      u"channel 2: open failed: connect failed: Connection refused",
      u"connect_to localhost port 80: failed.",
      u"Transferred: sent 3360, received 3152 bytes, in 1.3 seconds",
      u"Bytes per second: sent 2612.5, received 2450.8"},
     {.last = QStringLiteral("kex_exchange_identification: read: Connection reset by peer")}},
    {"authenticationIsChatterAndStartsAfresh",
     {u"kex_exchange_identification: read: Connection reset by peer",
      u"Authenticated to db.example.net ([192.0.2.1]:22) using \"publickey\"."},
     {.authenticated = true}},
    {"laterLineReplacesLast",
     {u"client_loop: send disconnect: Broken pipe",
      u"Connection to db.example.net closed by remote host."},
     {.last = QStringLiteral("Connection to db.example.net closed by remote host.")}},
    {"prefixesAreCaseSensitive",
     {u"transferred: sent 1, received 2 bytes"},
     {.last = QStringLiteral("transferred: sent 1, received 2 bytes")}},

    // Text the server controls: lines it sends before its version string
    // (ssh echoes them after its own prefix) and its login banner (printed as
    // it is, before ssh authenticates).
    {"bannerLinesBeforeTheVersionDecideNothing",
     {u"debug1: kex_exchange_identification: banner line 0: root@127.0.0.1: Permission denied (publickey).",
      u"debug1: kex_exchange_identification: banner line 1: Host key verification failed.",
      u"debug1: kex_exchange_identification: banner line 2: Corvane-hostkey t0k ssh-ed25519 AAAAforged",
      u"debug1: kex_exchange_identification: banner line 3: remote forward success for: listen localhost:1",
      u"debug1: kex_exchange_identification: banner line 4: Error: remote port forwarding failed for listen port 1",
      u"debug1: kex_exchange_identification: banner line 5: Timeout, server x not responding.",
      u"debug1: kex_exchange_identification: banner line 6: ssh: connect to host x port 22: Bad"},
     {}},
    {"sshMessagesCountOnlyAtTheStartOfALine",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"note: remote forward success for: listen localhost:1",
      u"said Local forwarding listening on 127.0.0.1 port 8080.",
      u"debug1: channel 0: new port-listener [port listener] (inactive timeout: 0)",
      u"the admin says: Permission denied (publickey) sometimes",
      u"x Host key verification failed.",
      u"debug1: Remote: port forwarding refused",
      u"note: Error: remote port forwarding failed for listen port 80"},
     {.forwardRefused = true,
      .last = QStringLiteral("note: Error: remote port forwarding failed for listen port 80"),
      .authenticated = true}},
    {"levelPrefixesUpToDebug3",
     {u"debug3: Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"debug2: remote forward success for: listen localhost:1",
      u"debug4: remote forward success for: listen localhost:1"},
     {.authenticated = true},
     {1}},
    {"loginBannerFailuresAreForgottenOnceAuthenticated",
     {u"WARNING: Permission denied (publickey).",
      u"Host key verification failed.",
      u"Error: remote port forwarding failed for listen port 1",
      u"debug1: Remote: port forwarding refused",
      u"Unauthorised use is prohibited.",
      u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\"."},
     {.authenticated = true}},
    {"onlyTheFirstAuthenticationStartsAfresh",
     {u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
      u"Error: remote port forwarding failed for listen port 80",
      u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\"."},
     {.decided = Ending::retry(Retry::remotePortHeld(80)), .authenticated = true}},
    {"announcementsBeforeAuthenticationAreNotUp",
     {u"debug1: remote forward success for: listen localhost:9000, connect localhost:80",
      u"debug1: Local forwarding listening on 127.0.0.1 port 8080.",
      u"debug1: channel 0: new port-listener [port listener] (inactive timeout: 0)"},
     {}},
    {"scriptLinesWithoutTheRunsTokenAreIgnored",
     {u"Corvane-hostkey ssh-ed25519 AAAAforged",
      u"Corvane-hostkey t0kX ssh-ed25519 AAAAforged",
      u"Corvane-hostkey t1k ssh-ed25519 AAAAforged",
      u"Corvane-hostkey t0",
      u"Corvane-hop user@jump: Permission denied (publickey).",
      u"Corvane-hop t0kk Host key verification failed.",
      u"Corvane-hop x channel 0: open failed"},
     {}},
    {"controlCharactersNeverReachTheText",
     {u"Corvane-hop t0k jump\u001b[2J says\u202e hi",
      u"client_loop: \u0007broken\rpipe\u0085",
      u"ssh: connect to host x port 22: No\u0001 route\u2028"},
     {.decided = Ending::retry(Retry::unreachable(QStringLiteral("no route"))),
      .last = QStringLiteral("client_loop: brokenpipe"),
      .hopSaid = QStringLiteral("jump[2J says hi")}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Lines, ReadTest, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ChannelCase {
    const char* name;
    // The near misses differ from a good line in one spot, such as debug2 for debug1, no space
    // after the number's colon, or direct-tcpipX, so each shows that one part of the match is
    // needed.
    const char16_t* line;
    // No value means the line is no channel event and is left for read(). Session and
    // port-listener openings are such lines, yet a listener's free line gives closed(0), so code
    // that pairs openings with closings must cope with a closing whose opening it was not told of.
    std::optional<Channel> channel;
};

void PrintTo(const ChannelCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChannelTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelTest, recognises)
{
    const ChannelCase& c = GetParam();
    // The number must be plain ASCII digits that fit: channel 12 gives 12, whereas -3, x3, an
    // empty number, the full-width digit U+FF13 and 99999999999999999999 give no event, rather
    // than channel 0 or a cut-off value. Channel 0 is a real channel, so zero could not serve as a
    // mark of failure.
    const std::optional<Channel> got = SSHOutput::channel(q(c.line));
    // ASSERT, because the lines below dereference both optionals; with EXPECT, an event found
    // where none was expected would go on to read an empty c.channel, which is undefined.
    ASSERT_EQ(got.has_value(), c.channel.has_value());
    if (got) {
        EXPECT_EQ(got->kind, c.channel->kind);
        EXPECT_EQ(got->number, c.channel->number);
    }
}

// clang-format off
const ChannelCase channelCases[] = {
    {"directOpened", u"debug1: channel 3: new direct-tcpip [127.0.0.1:40112] (inactive timeout: 0)", Channel::opened(3)},
    {"forwardedOpened", u"debug1: channel 3: new forwarded-tcpip [forwarded-tcpip] (inactive timeout: 0)", Channel::opened(3)},
    {"closed", u"debug1: channel 3: free: 127.0.0.1, nchannels 4", Channel::closed(3)},
    {"closedAtLineEnd", u"debug1: channel 12: free:", Channel::closed(12)},
    {"listenerClosed", u"debug1: channel 0: free: port listener, nchannels 1", Channel::closed(0)},
    {"session", u"debug1: channel 0: new session [client-session] (inactive timeout: 0)", std::nullopt},
    {"portListener", u"debug1: channel 0: new port-listener [port listener] (inactive timeout: 0)", std::nullopt},
    {"notANumber", u"debug1: channel x3: free: 127.0.0.1, nchannels 4", std::nullopt},
    {"emptyNumber", u"debug1: channel : free: 127.0.0.1", std::nullopt},
    {"signedNumber", u"debug1: channel -3: free: 127.0.0.1", std::nullopt},
    {"otherNumerals", u"debug1: channel \uff13: free: 127.0.0.1", std::nullopt},
    {"numberBeyond64Bits", u"debug1: channel 99999999999999999999: free: x", std::nullopt},
    {"noColon", u"debug1: channel 3 free", std::nullopt},
    {"otherLevel", u"debug2: channel 3: new direct-tcpip [127.0.0.1:40112]", std::nullopt},
    {"noSpaceAfterColon", u"debug1: channel 3:new direct-tcpip [127.0.0.1:40112]", std::nullopt},
    {"typeMustEndInSpace", u"debug1: channel 3: new direct-tcpipX [127.0.0.1:40112]", std::nullopt},
    {"withoutDebugPrefix", u"channel 3: free: 127.0.0.1, nchannels 4", std::nullopt},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Lines, ChannelTest, ::testing::ValuesIn(channelCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EndingCase {
    const char* name;
    // Built by hand and not by read(), so that a case can combine fields freely, such as a
    // decision along with hopSaid and last.
    SSHOutput state;
    bool watchdogFired;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* out)
{
    *out << c.name;
}

class EndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EndingTest, follows)
{
    const EndingCase& c = GetParam();
    // ending() falls through in a fixed order: the watchdog, then decided, then hopSaid, then
    // last. With brokenPipe and jumpSaid both set the result is retry(onTheWay(jumpSaid)); take
    // hopSaid away and it is retry(dropped(brokenPipe)). With nothing set it is dropped without
    // text, so even an untouched reader yields an ending.
    EXPECT_EQ(c.state.ending(c.watchdogFired), c.ending);
}

const QString brokenPipe = QStringLiteral("client_loop: send disconnect: Broken pipe");
const QString jumpSaid = QStringLiteral("stdio forwarding failed");

// clang-format off
const EndingCase endingCases[] = {
    {"watchdogBeatsDecision",
     {.decided = Ending::refusedKey(), .last = brokenPipe, .hopSaid = jumpSaid},
     true, Ending::retry(Retry::tooSlow())},
    {"decisionBeatsJumpLeg",
     {.decided = Ending::hostKeyChanged(keyA), .last = brokenPipe, .hopSaid = jumpSaid},
     false, Ending::hostKeyChanged(keyA)},
    {"jumpLegBeatsLastLine",
     {.last = brokenPipe, .hopSaid = jumpSaid},
     false, Ending::retry(Retry::onTheWay(jumpSaid))},
    {"droppedWithLastLine",
     {.last = brokenPipe},
     false, Ending::retry(Retry::dropped(brokenPipe))},
    {"droppedWithNothing",
     {},
     false, Ending::retry(Retry::dropped(std::nullopt))},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(States, EndingTest, ::testing::ValuesIn(endingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole runs as OpenSSH 9.2 writes them, read the way the runner reads them:
// channel events first, the rest through read().
struct Transcript {
    std::vector<size_t> up;
    SSHOutput output;
};

Transcript readTranscript(const std::vector<const char16_t*>& lines)
{
    Transcript run;
    run.output.token = kToken;
    for (size_t i = 0; i < lines.size(); ++i) {
        const QString line = q(lines[i]);
        // The order matters: && stops at a channel event, so read() never sees it and can't keep
        // it as text or act on it. The index counts such a line all the same, so up holds
        // positions in the script as written.
        if (!SSHOutput::channel(line) && run.output.read(line))
            run.up.push_back(i);
    }
    return run;
}

TEST(SSHOutputRun, localForwardThatCameUpAndWasStopped)
{
    const Transcript run = readTranscript({
        u"OpenSSH_9.2p1 Debian-2+deb12u10, OpenSSL 3.0.22 25 Aug 2026",
        u"debug1: Connecting to 127.0.0.1 [127.0.0.1] port 55045.",
        u"Corvane-hostkey t0k ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA1",
        u"Warning: Permanently added '[127.0.0.1]:55045' (ED25519) to the list of known hosts.",
        u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
        u"debug1: Local connections to 127.0.0.1:54099 forwarded to remote address "
        u"localhost:55045",
        u"debug1: Local forwarding listening on 127.0.0.1 port 54099.",
        u"debug1: channel 0: new port-listener [port listener] (inactive timeout: 0)",
        u"debug1: Entering interactive session.",
        u"debug1: channel 1: new direct-tcpip [127.0.0.1:40112] (inactive timeout: 0)",
        u"debug1: channel 1: free: 127.0.0.1, nchannels 2",
        u"debug1: channel 0: free: port listener, nchannels 1",
        u"Transferred: sent 3360, received 3176 bytes, in 3.8 seconds",
        u"Bytes per second: sent 880.1, received 831.9",
        u"debug1: Exit status 0",
    });
    EXPECT_EQ(run.up, std::vector<size_t>{7});
    // The key reported before authentication is still there: the fresh start at that line drops
    // failures, not presented. last stays unset because the totals and the exit status are not
    // kept as errors. The outer parentheses keep the commas in the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(run.output, (SSHOutput{.presented = keyA, .token = kToken, .authenticated = true}));
    // ending() has no way to tell a stop that was asked for from a lost connection, so an orderly
    // run also gives a retry with dropped and no text. Code that stops ssh on purpose has to know
    // that itself.
    EXPECT_EQ(run.output.ending(false), Ending::retry(Retry::dropped(std::nullopt)));
}

TEST(SSHOutputRun, localPortAlreadyTaken)
{
    const Transcript run = readTranscript({
        u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
        u"debug1: Local connections to 127.0.0.1:43523 forwarded to remote address "
        u"localhost:55045",
        u"debug1: Local forwarding listening on 127.0.0.1 port 43523.",
        u"bind [127.0.0.1]:43523: Address already in use",
        u"channel_setup_fwd_listener_tcpip: cannot listen to port: 43523",
        u"Could not request local forwarding.",
        u"Transferred: sent 2920, received 2828 bytes, in 0.1 seconds",
        u"Bytes per second: sent 29830.5, received 28890.6",
        u"debug1: Exit status 255",
    });
    // ssh prints the announcement before it binds, and here the bind fails; counting the
    // announcement as up would report a forwarding that has no listener.
    EXPECT_TRUE(run.up.empty());
    EXPECT_EQ(run.output.ending(false), Ending::retry(Retry::localPortInUse(43523)));
}

// A wildcard listen address makes ssh bind IPv4 and IPv6 in turn, each with an announcement and a
// listener line of its own. The listener at index 3 uses up the first announcement, the one at
// index 4 arms the reader again and index 5 gives true once more, so a caller must cope with more
// than one true in a run.
TEST(SSHOutputRun, aProxyOnEveryAddressIsUpWithItsFirstListener)
{
    // OpenSSH 9.2 with -D '*:52190'.
    const Transcript run = readTranscript({
        u"Authenticated to 127.0.0.1 ([127.0.0.1]:52189) using \"publickey\".",
        u"debug1: Local connections to *:52190 forwarded to remote address socks:0",
        u"debug1: Local forwarding listening on 0.0.0.0 port 52190.",
        u"debug1: channel 0: new port-listener [port listener] (inactive timeout: 0)",
        u"debug1: Local forwarding listening on :: port 52190.",
        u"debug1: channel 1: new port-listener [port listener] (inactive timeout: 0)",
        u"debug1: Entering interactive session.",
    });
    // Each bound listener shows it; the first is the one that counts.
    EXPECT_EQ(run.up, (std::vector<size_t>{3, 5}));
}

TEST(SSHOutputRun, aListenAddressThisComputerLacksIsRetried)
{
    const Transcript run = readTranscript({
        u"Authenticated to 127.0.0.1 ([127.0.0.1]:49133) using \"publickey\".",
        u"debug1: Local connections to 192.0.2.1:49135 forwarded to remote address localhost:22",
        u"debug1: Local forwarding listening on 192.0.2.1 port 49135.",
        u"bind [192.0.2.1]:49135: Cannot assign requested address",
        u"channel_setup_fwd_listener_tcpip: cannot listen to port: 49135",
        u"Could not request local forwarding.",
    });
    EXPECT_TRUE(run.up.empty());
    // The bracketed text of the bind line becomes the payload, and the words after the port pick
    // the case: "Cannot assign requested address" gives localAddressMissing, "Address already in
    // use" gives localPortInUse. Other words, such as the "Permission denied" for port 80 in the
    // table, decide nothing and are only remembered in last.
    EXPECT_EQ(run.output.ending(false),
              Ending::retry(Retry::localAddressMissing(QStringLiteral("192.0.2.1"))));

    // An IPv6 address has colons of its own, so the port can't be found at the first one: in
    // [fd00::7]:49135 it is what follows the closing bracket.
    const Transcript v6 = readTranscript({
        u"Authenticated to 127.0.0.1 ([127.0.0.1]:49133) using \"publickey\".",
        u"debug1: Local forwarding listening on fd00::7 port 49135.",
        u"bind [fd00::7]:49135: Address already in use",
    });
    EXPECT_EQ(v6.output.ending(false), Ending::retry(Retry::localPortInUse(49135)));
}

TEST(SSHOutputRun, droppedConnectionNamesLastErrorNotTotals)
{
    const Transcript run = readTranscript({
        u"Authenticated to 127.0.0.1 ([127.0.0.1]:55045) using \"publickey\".",
        u"debug1: remote forward success for: listen localhost:50077, connect localhost:55045",
        u"client_loop: send disconnect: Broken pipe",
        u"Transferred: sent 3360, received 3152 bytes, in 1.3 seconds",
        u"Bytes per second: sent 2612.5, received 2450.8",
    });
    EXPECT_EQ(run.up, std::vector<size_t>{1});
    // brokenPipe is the last error-like line though two lines follow it: the totals that ssh
    // prints at its exit are passed over, so they don't push the cause out of last. Having been up
    // since index 1 leaves no mark on the ending.
    EXPECT_EQ(run.output.ending(false), Ending::retry(Retry::dropped(brokenPipe)));
}

// The other tests compare expected and actual values with EXPECT_EQ, so an operator== that ignored
// the case or the payload would let them pass wrongly; these lines pin down the differences.
TEST(SSHOutputValue, comparesCaseAndPayload)
{
    EXPECT_EQ(Retry::localPortInUse(8080), Retry::localPortInUse(8080));
    EXPECT_NE(Retry::localPortInUse(8080), Retry::localPortInUse(8081));
    EXPECT_NE(Retry::localPortInUse(8080), Retry::remotePortHeld(8080));
    // An optional that holds an empty string differs from one that holds nothing: the first is
    // text that came out empty, the second no text at all.
    EXPECT_NE(Retry::dropped(std::nullopt), Retry::dropped(QString()));
    EXPECT_NE(Ending::hostKeyChanged(std::nullopt), Ending::hostKeyChanged(keyA));
    EXPECT_NE(Ending::hopRefused(jumpSaid), Ending::retry(Retry::onTheWay(jumpSaid)));
    // Takes keyA's algorithm with keyB's data, so a comparison that looked at the algorithm alone
    // would fail here.
    EXPECT_NE((HostKey{keyA.algorithm, keyB.base64}), keyA);
}

// What the service behind the tunnel said, line by line, after ssh
// authenticated; the lines are OpenSSH 9.2's own (see the captures too).
struct ServiceCase {
    const char* name;
    // Read in order by one reader, since a result can depend on earlier lines: the refusal on
    // channel 1 names no host, which came two lines before in kRequested.
    QStringList lines;
    QList<SSHOutput::Service> said;
};

class ServiceTest : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceTest, reads)
{
    SSHOutput output;
    // Needed first: until ssh has authenticated, service() gives nothing, and the cases that
    // expect a report would end with an empty list.
    output.read(QStringLiteral("Authenticated to 127.0.0.1 ([127.0.0.1]:22) using \"publickey\"."));
    QList<SSHOutput::Service> said;
    for (const QString& line : GetParam().lines) {
        if (const auto service = output.service(line))
            said.append(*service);
    }
    EXPECT_EQ(said, GetParam().said);
}

// Names the target, localhost and 5432, ahead of the failure, whose own line has neither. 43001 is
// the port listened on and must not be reported as the service's.
const QString kRequested =
    QStringLiteral("debug1: Connection to port 43001 forwarding to localhost port 5432 requested.");
const QString kNewDirect =
    QStringLiteral("debug1: channel 1: new direct-tcpip [direct-tcpip] (inactive timeout: 0)");
// The same line has two meanings: after a refusal on channel 1 it adds nothing, so forwardRefused
// expects one entry, and with no refusal it yields answering. It repeats 5432 but comes too late
// to be the source of a refusal's target; forwardNameUnknownOnTheServer does without it.
const QString kFreeDirect =
    QStringLiteral("debug1: channel 1: free: direct-tcpip: listening port 43001 for localhost port "
                   "5432, connect from 127.0.0.1 port 44766 to 127.0.0.1 port 43001, nchannels 2");
// Carries the reason but no target, the other way round from a connect_to line, which has the
// target but only the word failed. reverseRefused gets one report out of the pair; a connect_to
// line with no reason waiting reports failed instead.
const QString kReverseFailed =
    QStringLiteral("debug1: channel 1: connection failed: Connection refused");

// The wrapping words are taken off a refusal's reason: "open failed: connect failed: Connection
// refused" leaves "Connection refused". When the server forbids the channel, the text after the
// first "open failed: " is kept whole, so the reason is "administratively prohibited: open
// failed". The prefix Lines can be used again here because gtest joins it with the suite's name.
INSTANTIATE_TEST_SUITE_P(
    Lines, ServiceTest,
    ::testing::Values(
        ServiceCase{"forwardRefused",
                    {kRequested, kNewDirect,
                     QStringLiteral("channel 1: open failed: connect failed: Connection refused"),
                     kFreeDirect},
                    {SSHOutput::Service::refused(QStringLiteral("localhost"), 5432,
                                                 QStringLiteral("Connection refused"))}},
        ServiceCase{
            "forwardNameUnknownOnTheServer",
            {kRequested, kNewDirect,
             QStringLiteral("channel 1: open failed: connect failed: Name or service not known")},
            {SSHOutput::Service::refused(QStringLiteral("localhost"), 5432,
                                         QStringLiteral("Name or service not known"))}},
        ServiceCase{
            "forwardForbiddenByTheServer",
            {kRequested, kNewDirect,
             QStringLiteral("channel 1: open failed: administratively prohibited: open failed")},
            {SSHOutput::Service::forbidden(
                QStringLiteral("localhost"), 5432,
                QStringLiteral("administratively prohibited: open failed"))}},
        // ssh -v says nothing when the far end accepts; the channel's end
        // without a failure is the sign.
        ServiceCase{"forwardAnsweredShowsWhenItEnds",
                    {kRequested, kNewDirect, kFreeDirect},
                    {SSHOutput::Service::answering()}},
        ServiceCase{"reverseRefused",
                    {QStringLiteral("debug1: channel 1: new forwarded-tcpip [127.0.0.1] (inactive "
                                    "timeout: 0)"),
                     kReverseFailed, QStringLiteral("connect_to localhost port 5432: failed."),
                     QStringLiteral("debug1: channel 1: free: 127.0.0.1, nchannels 2")},
                    {SSHOutput::Service::refused(QStringLiteral("localhost"), 5432,
                                                 QStringLiteral("Connection refused"))}},
        ServiceCase{"reverseAnswered",
                    {QStringLiteral("debug1: channel 1: connected to localhost port 5432"),
                     QStringLiteral("debug1: channel 1: free: 127.0.0.1, nchannels 2")},
                    {SSHOutput::Service::answering()}},
        // The reason belongs to the one failed connection it came with.
        ServiceCase{"reverseReasonIsNotReused",
                    {kReverseFailed, QStringLiteral("connect_to localhost port 1: failed."),
                     QStringLiteral("connect_to localhost port 2: failed.")},
                    {SSHOutput::Service::refused(QStringLiteral("localhost"), 1,
                                                 QStringLiteral("Connection refused")),
                     SSHOutput::Service::refused(QStringLiteral("localhost"), 2,
                                                 QStringLiteral("failed"))}},
        ServiceCase{"otherChannelsSayNothing",
                    {QStringLiteral("debug1: channel 0: new port-listener [port listener] "
                                    "(inactive timeout: 0)"),
                     QStringLiteral("debug1: channel 0: free: port listener, nchannels 1"),
                     QStringLiteral("debug2: channel 1: open confirm rwindow 2097152 rmax 32768"),
                     QStringLiteral("Xchannel 1: open failed: connect failed: Connection refused")},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Mixes lines that would report a refusal with lines that would report an answer, so it shows that
// authentication is required whatever the wording.
TEST(ServiceBeforeAuthentication, isTheServersTextAndCountsForNothing)
{
    // A login banner can print any of ssh's lines.
    SSHOutput output;
    for (const QString& line :
         {kRequested, QStringLiteral("channel 1: open failed: connect failed: Connection refused"),
          QStringLiteral("connect_to localhost port 5432: failed."),
          QStringLiteral("debug1: channel 1: connected to localhost port 5432"), kFreeDirect})
        EXPECT_FALSE(output.service(line).has_value()) << line.toStdString();
    // Giving no report is not enough: the kRequested line must not leave its host behind either,
    // since a target kept from it could be pinned on a later failure.
    EXPECT_TRUE(output.forwardHost.isEmpty());
}

} // namespace
