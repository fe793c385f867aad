/*
 * Checks, through tables of literal inputs, how a login target becomes an ssh -G call and how that
 * call's answer becomes either a route or a failure message. The later tests take the route on to
 * the proxy line a shell would run, by way of splitting a jump host into user, host and port and
 * quoting each word. Small builders turn literals into Qt values and routes, and printers make a
 * mismatch readable. The tests share no mutable state and start no process, so they can run in any
 * order. Table rows carry their input or a label into the failure message in most loops.
 */
#include "ssh/SSHConfig.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace corvane {
// Found by argument lookup, so failures show the values.
static std::string text(const std::optional<QString>& value)
{
    // The quotes keep a present but empty string, printed as "", apart from a missing one, printed
    // as absent. Several destination rows differ in just that.
    return value ? '"' + value->toStdString() + '"' : std::string("absent");
}
// Prints the same five fields that basics() keeps. A difference in another field, such as the
// identity files, would not be visible in this output.
static void PrintTo(const Route& r, std::ostream* os)
{
    *os << "Route{" << r.hostname.toStdString() << ", " << r.port << ", " << r.user.toStdString()
        << ", jump " << text(r.proxyJump) << ", command " << text(r.proxyCommand) << "}";
}
// The port is optional text here, not a number, so "host:" prints port "" and "host" prints port
// absent.
static void PrintTo(const SSHConfig::Destination& d, std::ostream* os)
{
    *os << "Destination{user " << text(d.user) << ", host \"" << d.host.toStdString() << "\", port "
        << text(d.port) << "}";
}
static void PrintTo(const SSHConfig::Failure& f, std::ostream* os)
{
    *os << "unreadable(\"" << f.said().toStdString() << "\")";
}
} // namespace corvane

using namespace corvane;

namespace {

// Decoding as UTF-8 matters for the row whose port is written with non-ASCII digits; the other
// literals are plain ASCII.
QString s(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QStringList list(std::initializer_list<const char*> words)
{
    QStringList out;
    for (const char* word : words)
        out.append(s(word));
    return out;
}

// Builds an expected route. Leaving out jump or command keeps that field absent, which is not the
// same as passing "", which would set it to an empty string. Fields without a parameter stay as a
// fresh Route has them.
Route route(const char* hostname, int port, const char* user,
            std::optional<const char*> jump = std::nullopt,
            std::optional<const char*> command = std::nullopt)
{
    Route r;
    r.hostname = s(hostname);
    r.port = port;
    r.user = s(user);
    if (jump)
        r.proxyJump = s(*jump);
    if (command)
        r.proxyCommand = s(*command);
    return r;
}

// The route alone, without what an ssh login also takes from ssh -G.
Route basics(const Route& r)
{
    // Starting from a fresh Route resets whatever is not copied below, so a parsed route can equal
    // one made by route(), which never fills in the identity files or the full ssh output.
    Route b;
    b.hostname = r.hostname;
    b.port = r.port;
    b.user = r.user;
    b.proxyJump = r.proxyJump;
    b.proxyCommand = r.proxyCommand;
    return b;
}
// An absent route stays absent, so rows that expect parsing to fail go through the same comparison
// as those that succeed.
std::optional<Route> basics(const std::optional<Route>& r)
{
    return r ? std::optional<Route>(basics(*r)) : std::nullopt;
}
// Takes its argument by value and trims that copy. When a Failure is held, get_if gives null and
// the result passes through unchanged.
SSHConfig::Resolved basics(SSHConfig::Resolved r)
{
    if (auto* route = std::get_if<Route>(&r))
        *route = basics(*route);
    return r;
}

// An absent port and an empty user both mean "not given": lookupArguments then leaves out -p or
// -l, and ssh's own configuration decides.
SSHConfig::Target target(const char* server, std::optional<int> port, const char* user)
{
    return {s(server), port, s(user)};
}

// --- lookup arguments ---------------------------------------------------------------------

TEST(SSHConfigLookup, argumentsAreExactlyThoseDescribed)
{
    struct Row {
        SSHConfig::Target target;
        std::optional<QString> file;
        QStringList expected;
    };
    // The options come in a fixed order, -F, -p, -l, and then "--", which ends option parsing so
    // that the server name is taken as a name. Port 22 is still passed when asked for, because the
    // configuration may name another port. Paths with spaces, quotes or percent signs stay
    // unquoted, since each list entry is one whole argument and no shell splits it. The server
    // name keeps its letter case.
    const Row rows[] = {
        {target("db.example", std::nullopt, ""), std::nullopt, list({"-G", "--", "db.example"})},
        {target("db.example", 2222, "deploy"), std::nullopt,
         list({"-G", "-p", "2222", "-l", "deploy", "--", "db.example"})},
        {target("db.example", 22, ""), std::nullopt, list({"-G", "-p", "22", "--", "db.example"})},
        {target("db.example", std::nullopt, "me"), std::nullopt,
         list({"-G", "-l", "me", "--", "db.example"})},
        {target("DB.Example", 2222, "deploy"), s("/etc/corvane ssh/config"),
         list({"-G", "-F", "/etc/corvane ssh/config", "-p", "2222", "-l", "deploy", "--",
               "DB.Example"})},
        {target("alias", std::nullopt, ""), s("/x/it's 100%"),
         list({"-G", "-F", "/x/it's 100%", "--", "alias"})},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SSHConfig::lookupArguments(row.target, row.file), row.expected);
}

// --- parse --------------------------------------------------------------------------------

TEST(SSHConfigParse, readsTheRouteFromSshOutput)
{
    struct Row {
        const char* what;
        const char* text;
        // Absent when hostname, user or port is missing, or when the port is not a plain decimal
        // number.
        std::optional<Route> expected;
    };
    // The first line with a value settles a key, even if that value is bad: "port x" followed by
    // "port 22" gives no route. A bare "hostname" has no value, so a later one still counts.
    // Leading spaces of a line go, but the value is kept untrimmed after the first space:
    // "hostname  two spaces " yields " two spaces ". For the proxies, "none" means absent only as
    // the whole value, so "nonesuch" is a jump host.
    const Row rows[] = {
        {"the three required keys", "hostname h.example\nuser me\nport 22\n",
         route("h.example", 22, "me")},
        {"a slice of real output",
         "host alias\nuser deploy\nhostname 10.0.0.9\nport 2201\naddressfamily any\n"
         "batchmode no\nproxyjump root@[127.0.0.1]:22101\nidentityfile ~/.ssh/id_rsa\n"
         "sendenv LANG\nsendenv LC_*\n",
         route("10.0.0.9", 2201, "deploy", "root@[127.0.0.1]:22101")},
        {"keys in any letter case, first occurrence wins",
         "HostName first\nhostname second\nUSER u1\nuser u2\nPort 1\nport 2\n",
         route("first", 1, "u1")},
        {"leading spaces are ignored", "   hostname h\n user u\n  port 22\n", route("h", 22, "u")},
        {"the value is everything after the first space",
         "hostname  two spaces \nuser a b\nport 22\nproxycommand nc -X 5 %h %p\n",
         route(" two spaces ", 22, "a b", std::nullopt, "nc -X 5 %h %p")},
        {"a key without a value does not count as seen",
         "hostname\nhostname \nhostname h\nuser u\nport 22\n", route("h", 22, "u")},
        {"empty lines are dropped", "\n\nhostname h\n\nuser u\n\n\nport 22", route("h", 22, "u")},
        {"none in any case means absent",
         "hostname h\nuser u\nport 22\nproxyjump NONE\nproxycommand None\n", route("h", 22, "u")},
        {"none in lower case", "hostname h\nuser u\nport 22\nproxyjump none\nproxycommand none\n",
         route("h", 22, "u")},
        {"both proxies kept when present",
         "hostname h\nuser u\nport 22\nproxyjump a,b\nproxycommand ssh -W %h:%p x\n",
         route("h", 22, "u", "a,b", "ssh -W %h:%p x")},
        {"a value that merely starts with none",
         "hostname h\nuser u\nport 22\nproxyjump nonesuch\n", route("h", 22, "u", "nonesuch")},
        {"an explicit plus sign", "hostname h\nuser u\nport +2222\n", route("h", 2222, "u")},
        {"a minus sign is still a number", "hostname h\nuser u\nport -1\n", route("h", -1, "u")},
        {"a port with a letter", "hostname h\nuser u\nport 22a\n", std::nullopt},
        {"a port with a space inside", "hostname h\nuser u\nport 2 2\n", std::nullopt},
        {"a sign alone", "hostname h\nuser u\nport +\n", std::nullopt},
        {"a port written in other digits", "hostname h\nuser u\nport \u0662\u0662\n", std::nullopt},
        {"a port in hex", "hostname h\nuser u\nport 0x16\n", std::nullopt},
        {"no hostname", "user u\nport 22\n", std::nullopt},
        {"no user", "hostname h\nport 22\n", std::nullopt},
        {"no port", "hostname h\nuser u\n", std::nullopt},
        {"empty output", "", std::nullopt},
        {"the first port wins even when a later one is a number",
         "hostname h\nuser u\nport x\nport 22\n", std::nullopt},
    };
    // The parsed route also holds the full output text, which the expected routes lack, hence
    // basics() before comparing.
    for (const Row& row : rows)
        EXPECT_EQ(basics(SSHConfig::parse(s(row.text))), row.expected) << row.what;
}

// What an ssh login shows and uses: every identity and certificate file in
// order, the agent and host-key alias unless "none", the user's known-hosts
// files, and the whole answer.
TEST(SSHConfigParse, keepsWhatAnSshLoginTakesFromTheOutput)
{
    // Repeated identityfile lines add up instead of the first one winning, and a path with a space
    // stays one entry. The userknownhostsfile value is the opposite case: a single line that is
    // split at the space into two files.
    const QString text =
        s("hostname h\nuser u\nport 22\nidentityfile ~/.ssh/id_ed25519\n"
          "identityfile /keys/with space\ncertificatefile ~/.ssh/id-cert.pub\n"
          "identityagent /run/user/1000/gnupg/S.gpg-agent.ssh\n"
          "hostkeyalias bastion\n"
          "userknownhostsfile /home/u/.ssh/known_hosts /home/u/.ssh/known_hosts2\n");
    const auto r = SSHConfig::parse(text);
    // Stops the test here if parsing failed, since the lines below dereference the optional.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->identityFiles, list({"~/.ssh/id_ed25519", "/keys/with space"}));
    EXPECT_EQ(r->certificateFiles, list({"~/.ssh/id-cert.pub"}));
    EXPECT_EQ(r->identityAgent, s("/run/user/1000/gnupg/S.gpg-agent.ssh"));
    EXPECT_EQ(r->hostKeyAlias, s("bastion"));
    EXPECT_EQ(r->hostKeyName(), s("bastion"));
    EXPECT_EQ(r->userKnownHostsFiles,
              list({"/home/u/.ssh/known_hosts", "/home/u/.ssh/known_hosts2"}));
    // The answer is kept unchanged, down to the final line break.
    EXPECT_EQ(r->resolved, text);

    // With the alias given as NONE, hostKeyName() falls back to the hostname, here "h". With a
    // real alias, as above, it returns the alias.
    const auto none = SSHConfig::parse(s("hostname h\nuser u\nport 22\nidentityagent none\n"
                                         "hostkeyalias NONE\n"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->identityAgent.isEmpty());
    EXPECT_EQ(none->hostKeyName(), s("h"));
}

// --- decide -------------------------------------------------------------------------------

TEST(SSHConfigDecide, choosesTheRouteOrSshsLastMeaningfulLine)
{
    const char* good = "hostname h\nuser u\nport 22\n";
    using R = SSHConfig::Resolved;
    using F = SSHConfig::Failure;
    struct Row {
        const char* what;
        int status;
        const char* output;
        const char* errors;
        R expected;
    };
    // A route needs both status 0 and output that parses. Otherwise the message is the last line
    // of the error text that is neither empty nor a pseudo-terminal notice, with its \r\n or \n
    // removed but its inner and outer spaces kept. If no such line is left, the message is built
    // from the status, as in "ssh -G ended with 255". So a good route with status 1 still fails
    // with "warning", and status 0 with port "2x" and no error text gives "ssh -G ended with 0".
    const Row rows[] = {
        {"a clean run", 0, good, "", R(route("h", 22, "u"))},
        {"a clean run with a pseudo-terminal notice", 0, good,
         "Pseudo-terminal will not be allocated because stdin is not a terminal.\r\n",
         R(route("h", 22, "u"))},
        {"a broken configuration", 255, "",
         "/cfg line 3: Bad configuration option: bogus\r\n"
         "/cfg: terminating, 1 bad configuration options\r\n",
         R(F(s("/cfg: terminating, 1 bad configuration options")))},
        {"pseudo-terminal lines are never chosen", 255, "",
         "first problem\r\nPseudo-terminal will not be allocated\r\n\r\n",
         R(F(s("first problem")))},
        {"only a pseudo-terminal line", 255, "",
         "Pseudo-terminal will not be allocated because stdin is not a terminal.\n",
         R(F(s("ssh -G ended with 255")))},
        {"nothing on standard error", 255, "", "", R(F(s("ssh -G ended with 255")))},
        {"only line breaks", 1, "", "\r\n\n\r\n", R(F(s("ssh -G ended with 1")))},
        {"lines ended by a plain line feed", 255, "", "one\ntwo\n", R(F(s("two")))},
        {"a last line without a line break", 255, "", "one\ntwo", R(F(s("two")))},
        {"a good route but a failed status", 1, good, "warning\n", R(F(s("warning")))},
        {"status 0 with a port that is not a number", 0, "hostname h\nuser u\nport 2x\n", "",
         R(F(s("ssh -G ended with 0")))},
        {"status 0 with a missing key and a warning", 0, "hostname h\nport 22\n",
         "something odd\r\n", R(F(s("something odd")))},
        {"spaces inside a line are kept", 255, "", "  indented: reason  \r\n",
         R(F(s("  indented: reason  ")))},
        {"a program that could not start", -1, "", "No such file or directory",
         R(F(s("No such file or directory")))},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(basics(SSHConfig::decide(row.status, s(row.output), s(row.errors))), row.expected)
            << row.what;
    }
}

TEST(SSHConfigDecide, theFailurePhraseCarriesSshsTextVerbatim)
{
    // The text holds "{said}" itself, the same marker the phrase uses for its argument. It must
    // come out as written, so filling in the phrase may not expand markers inside the inserted
    // text.
    const SSHConfig::Failure failure(s("/cfg line 1: {said} 100% odd"));
    const Phrase phrase = failure.phrase();
    EXPECT_EQ(phrase,
              Phrase::piece(s("This machine's ssh configuration could not be read: {said}"),
                            {{s("said"), Phrase::said(s("/cfg line 1: {said} 100% odd"))}}));
    EXPECT_EQ(
        phrase.english(),
        s("This machine's ssh configuration could not be read: /cfg line 1: {said} 100% odd"));
    // Failures compare by their text, which is what lets the decide rows above compare a whole
    // result with EXPECT_EQ.
    EXPECT_EQ(failure, SSHConfig::Failure(s("/cfg line 1: {said} 100% odd")));
    EXPECT_FALSE(failure == SSHConfig::Failure(s("other")));
    EXPECT_EQ(QString::fromUtf8(failure.what()), phrase.english());
}

// --- destination --------------------------------------------------------------------------

TEST(SSHConfigDestination, splitsUserHostAndPort)
{
    using D = SSHConfig::Destination;
    const std::optional<QString> none;
    struct Row {
        const char* text;
        // User and port are absent when their separator is missing, and empty when it is there
        // with nothing beside it: "@host" has user "", and "host:" has port "". The port is not
        // checked for being a number.
        D expected;
    };
    const Row rows[] = {
        {"host", D{none, s("host"), none}},
        {"user@host", D{s("user"), s("host"), none}},
        {"user@host:2222", D{s("user"), s("host"), s("2222")}},
        {"host:2222", D{none, s("host"), s("2222")}},
        {"ssh://me@[fe80::1]:2200", D{s("me"), s("fe80::1"), s("2200")}},
        {"ssh://host", D{none, s("host"), none}},
        {"ssh://u@h:1", D{s("u"), s("h"), s("1")}},
        {"root@[127.0.0.1]:22101", D{s("root"), s("127.0.0.1"), s("22101")}},
        {"[127.0.0.1]", D{none, s("127.0.0.1"), none}},
        {"[::1]", D{none, s("::1"), none}},
        {"[::1]:", D{none, s("::1"), s("")}},
        {"[::1]x:22", D{none, s("::1"), none}},
        {"[a]b]:3", D{none, s("a"), none}},
        {"::1", D{none, s("::1"), none}},
        {"fe80::1:22", D{none, s("fe80::1:22"), none}},
        {"[::1", D{none, s("[::1"), none}},
        {"host:", D{none, s("host"), s("")}},
        {":22", D{none, s(""), s("22")}},
        {"a@b@host:1", D{s("a@b"), s("host"), s("1")}},
        {"@host", D{s(""), s("host"), none}},
        {"user@", D{s("user"), s(""), none}},
        {"SSH://host", D{none, s("SSH"), s("//host")}},
        {"ssh://", D{none, s(""), none}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SSHConfig::destination(s(row.text)), row.expected) << row.text;
}

// --- quoting and the proxy command --------------------------------------------------------

TEST(SSHConfigProxy, quotingForms)
{
    struct Row {
        const char* word;
        // For words that must reach the shell literally. ssh expands percent tokens in a proxy
        // command before the shell sees it, so each "%" is doubled.
        const char* full;
        // For a user's own command: quoted for the shell in the same way, but percent signs stay
        // single so that ssh still fills in %h and %p.
        const char* command;
    };
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds \' and
    // opens it again: it's becomes 'it', \' and 's' joined together. An empty word becomes '' so
    // that it still counts as an argument. Dollar signs, backticks and backslashes need no escape
    // there.
    const Row rows[] = {
        {"plain", "'plain'", "'plain'"},
        {"", "''", "''"},
        {"it's", R"('it'\''s')", R"('it'\''s')"},
        {"100%", "'100%%'", "'100%'"},
        {"%h:%p", "'%%h:%%p'", "'%h:%p'"},
        {"a'%'b", R"('a'\''%%'\''b')", R"('a'\''%'\''b')"},
        {"''", R"(''\'''\''')", R"(''\'''\''')"},
        {"$HOME `x` \"q\" \\", "'$HOME `x` \"q\" \\'", "'$HOME `x` \"q\" \\'"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SSHConfig::fullQuote(s(row.word)), s(row.full)) << row.word;
        EXPECT_EQ(SSHConfig::commandQuote(s(row.word)), s(row.command)) << row.word;
    }
}

// These options stop the jump connection from hanging unseen: BatchMode turns off password
// prompts, connecting may take 10 seconds, and a silent server is given up after about 3 x 2 = 6
// seconds.
const char* const kJumpBase = "'/usr/bin/ssh' '-o' 'BatchMode=yes' '-o' 'ServerAliveInterval=3' "
                              "'-o' 'ServerAliveCountMax=2' '-o' 'ConnectTimeout=10'";

// Builds the full expected jump line. The caller passes middle, host and hop already quoted, so
// the rows show the exact quoting they expect.
QString jump(const char* middle, const char* host, const char* hop = "'/run/C/hop'")
{
    QString text = s(hop) + QLatin1Char(' ') + s(kJumpBase);
    // Skipping an empty middle avoids a double space, which would break the exact text comparison.
    if (*middle)
        text += QLatin1Char(' ') + s(middle);
    // Here %h and %p stay single, unlike in the quoted words, because the outer ssh must replace
    // them with the real target. The brackets keep the colons of an IPv6 address apart from the
    // port.
    return text + QStringLiteral(" -W '[%h]:%p' -- ") + s(host);
}

TEST(SSHConfigProxy, buildsTheJumpOrCommandLineExactly)
{
    const QString hop = s("/run/C/hop");
    const std::optional<QString> noFile;
    struct Row {
        const char* what;
        Route route;
        std::optional<QString> file;
        // Absent means that no proxy command is to be used at all.
        std::optional<QString> expected;
    };
    // The jump list is split at commas, empty pieces are dropped, and only then is each piece
    // trimmed. The last piece is the host to connect to, split as in destination(); those before
    // it are joined again for -J. So "a,,b," gives -J 'a' and host b, while "a, ,b" keeps a blank
    // piece and gives -J 'a,'. If the last piece trims to nothing there is no proxy, even when a
    // command is set. A user's command is wrapped in /bin/sh -c, and the configuration file plays
    // no part in it.
    const Row rows[] = {
        {"no jump and no command", route("h", 22, "u"), noFile, std::nullopt},
        {"one jump host", route("h", 22, "u", "jump.example"), noFile, jump("", "'jump.example'")},
        {"a configuration file", route("h", 22, "u", "jump.example"), s("/etc/my config"),
         jump("'-F' '/etc/my config'", "'jump.example'")},
        {"user and port of the last hop", route("h", 22, "u", "admin@jump.example:2200"), noFile,
         jump("'-l' 'admin' '-p' '2200'", "'jump.example'")},
        {"two hops: the first stays as written, the second is the target",
         route("h", 22, "u", "admin@first.example:2200,second.example"), noFile,
         jump("'-J' 'admin@first.example:2200'", "'second.example'")},
        {"three hops with spaces and a file",
         route("h", 22, "u", " a@one:1 ,\ttwo\t, me@[fe80::1]:22 "), s("/f"),
         jump("'-F' '/f' '-J' 'a@one:1,two' '-l' 'me' '-p' '22'", "'fe80::1'")},
        {"an ssh:// hop with a bracketed address", route("h", 22, "u", "ssh://me@[fe80::1]:2200"),
         noFile, jump("'-l' 'me' '-p' '2200'", "'fe80::1'")},
        {"the form ssh -G prints", route("h", 22, "u", "root@[127.0.0.1]:22101"), noFile,
         jump("'-l' 'root' '-p' '22101'", "'127.0.0.1'")},
        {"empty pieces are dropped before trimming", route("h", 22, "u", "a,,b,"), noFile,
         jump("'-J' 'a'", "'b'")},
        {"a piece of spaces stays as an empty piece", route("h", 22, "u", "a, ,b"), noFile,
         jump("'-J' 'a,'", "'b'")},
        {"a last piece of spaces gives no proxy", route("h", 22, "u", "a, "), noFile, std::nullopt},
        {"separators and spaces only give no proxy, even with a command",
         route("h", 22, "u", " , ,\t", "nc %h %p"), noFile, std::nullopt},
        {"commas only", route("h", 22, "u", ",,,"), noFile, std::nullopt},
        {"the jump wins over the command", route("h", 22, "u", "j", "nc %h %p"), noFile,
         jump("", "'j'")},
        {"quotes and percent signs in the jump host",
         route("h", 22, "u", "o'ne%x@fi'rst%:22,o'neil@j%mp'host:2%2"), s("/c/it's 50%"),
         jump(
             R"('-F' '/c/it'\''s 50%%' '-J' 'o'\''ne%%x@fi'\''rst%%:22' '-l' 'o'\''neil' '-p' '2%%2')",
             R"('j%%mp'\''host')")},
        {"a user's own command keeps its escapes for ssh",
         route("h", 22, "u", std::nullopt, "nc -X 5 -x 'proxy:1080' %h %p"), s("/ignored"),
         s(R"('/run/C/hop' /bin/sh -c 'nc -X 5 -x '\''proxy:1080'\'' %h %p')")},
        {"a command with a literal percent", route("h", 22, "u", std::nullopt, "echo 100%% %h"),
         noFile, s("'/run/C/hop' /bin/sh -c 'echo 100%% %h'")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SSHConfig::proxyCommand(row.route, hop, row.file), row.expected) << row.what;
}

TEST(SSHConfigProxy, theHopPathIsFullyQuoted)
{
    // The path has a space, a quote and percent signs, including a "%h" that ssh would otherwise
    // replace with the host name.
    const QString hop = s("/tmp/it's 100%/hop%h");
    EXPECT_EQ(SSHConfig::proxyCommand(route("h", 22, "u", "j"), hop, std::nullopt),
              jump("", "'j'", R"('/tmp/it'\''s 100%%/hop%%h')"));
    // Both quoting forms meet in one line: the path's "%h" is doubled to "%%h", while the
    // command's own "%h" and "%p" stay single for ssh to fill in.
    EXPECT_EQ(
        SSHConfig::proxyCommand(route("h", 22, "u", std::nullopt, "nc %h %p"), hop, std::nullopt),
        s(R"('/tmp/it'\''s 100%%/hop%%h' /bin/sh -c 'nc %h %p')"));
}

} // namespace
