// The configuration lookup and the proxy command against the real /usr/bin/ssh.
// Every run names its configuration file with -F, so ssh never reads or
// creates anything under the user's own ~/.ssh.
#include "platform/process/ChildProcess.h"
#include "ssh/SSHConfig.h"
#include "support/IsolatedHome.h"
#include "support/Programs.h"
#include "support/Waiting.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace corvane {
// Runs SSHConfig against the installed ssh in both directions. Lookup tests write a configuration
// below the isolated home, call the fixture's resolve, which waits for the asynchronous answer and
// compares it with the blocking one, and then check the Route or Failure. The other tests feed
// what SSHConfig produces, a login configuration or a proxy command, back into a real ssh and
// judge it by what ssh -G prints or by the words that recorder scripts were started with. The
// helpers outside the fixture build expected values and print them on failure.
static std::string text(const std::optional<QString>& value)
{
    // The quotes keep an empty string, shown as "", apart from a value that is not there.
    return value ? '"' + value->toStdString() + '"' : std::string("absent");
}
// Has to be in the namespace of Route, where gtest finds it by argument-dependent lookup. It shows
// five fields, so two routes that differ only in, say, identityFiles print alike.
static void PrintTo(const Route& r, std::ostream* os)
{
    *os << "Route{" << r.hostname.toStdString() << ", " << r.port << ", " << r.user.toStdString()
        << ", jump " << text(r.proxyJump) << ", command " << text(r.proxyCommand) << "}";
}
static void PrintTo(const SSHConfig::Failure& f, std::ostream* os)
{
    *os << "unreadable(\"" << f.said().toStdString() << "\")";
}
} // namespace corvane

using namespace corvane;
using corvane::test::HomeTest;
using corvane::test::Ran;
using corvane::test::runProgram;
using corvane::test::waitFor;

namespace {

// The jump test also expects this path as the program the hop is told to run.
const QString kSsh = QStringLiteral("/usr/bin/ssh");

// The user expected in rows where neither the target nor the file names one.
QString userName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    // An account without a passwd entry gives an empty name instead of a null dereference. The
    // name is copied at once, since getpwuid's result may be overwritten by a later call.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// The environment every child of ours gets (no SHELL, so ssh runs proxies with /bin/sh).
QProcessEnvironment childEnvironment()
{
    // Starts empty and not from the system environment, so variables of the shell that runs the
    // tests do not reach ssh.
    QProcessEnvironment env;
    const ChildProcess::Environment fixed = ChildProcess::environment();
    for (auto it = fixed.cbegin(); it != fixed.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

// A route as the first five fields give it.
Route route(const QString& hostname, int port, const QString& user, std::optional<QString> jump,
            std::optional<QString> command)
{
    // The remaining fields stay at their defaults, just as basics() leaves them, so that the two
    // can be compared as whole routes.
    Route r;
    r.hostname = hostname;
    r.port = port;
    r.user = user;
    r.proxyJump = std::move(jump);
    r.proxyCommand = std::move(command);
    return r;
}

// The route alone, without what an ssh login also takes from ssh -G.
SSHConfig::Resolved basics(SSHConfig::Resolved r)
{
    // A Failure passes through unchanged, so comparing it with an expected route still fails and
    // prints what ssh said.
    if (auto* route = std::get_if<Route>(&r)) {
        // Copying into a new Route drops what ssh -G fills in by itself, such as its default
        // identity files, which the expected rows do not list.
        Route b;
        b.hostname = route->hostname;
        b.port = route->port;
        b.user = route->user;
        b.proxyJump = route->proxyJump;
        b.proxyCommand = route->proxyCommand;
        *route = b;
    }
    return r;
}

SSHConfig::Target target(const QString& server, std::optional<int> port = std::nullopt,
                         const QString& user = {})
{
    // Without a port or a user the choice is left to the configuration file and then to ssh's
    // defaults.
    return {server, port, user};
}

// Keeps the files of a test below the isolated home and holds the helpers that wait for lookups
// and record how programs were started.
class SSHConfigOpenSSH : public HomeTest {
protected:
    QString writeFile(const QString& path, const QString& text,
                      QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                             QFileDevice::WriteOwner)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        // Closed before anyone uses it: the text must be on disk, and Linux refuses to execute a
        // file that is still open for writing, which would stop the recorder scripts.
        file.close();
        file.setPermissions(permissions);
        return path;
    }

    QString writeConfig(const QStringList& lines)
    {
        // The path is the same on each call, so a second configuration in one test would replace
        // the first.
        return writeFile(home.root() + QStringLiteral("/ssh_config"),
                         lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

    // Waits on the event loop for the lookup; it must never answer inside the call.
    SSHConfig::Resolved resolve(const SSHConfig::Target& t, const std::optional<QString>& file)
    {
        std::optional<SSHConfig::Resolved> answer;
        QEventLoop loop;
        // Declared after answer and loop, and so destroyed before them: a lookup that ends after
        // the timeout finds its context gone and cannot write to dead locals.
        QObject context;
        SSHConfig::resolve(t, file, &context, [&](SSHConfig::Resolved resolved) {
            answer = std::move(resolved);
            loop.quit();
        });
        EXPECT_FALSE(answer.has_value()) << "answered inside the call";
        // Turns a lookup that never answers into a failure after 30 seconds instead of a hang.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        // A quit() that comes before exec() has no effect, so the loop must not be entered once
        // there is an answer.
        if (!answer)
            loop.exec();
        if (!answer) {
            ADD_FAILURE() << "no answer";
            // Callers go on to check for a Route, so they need some value; a Failure makes those
            // checks stop the test.
            return SSHConfig::Failure(QStringLiteral("no answer"));
        }
        // The blocking form asks the same ssh the same question.
        EXPECT_EQ(SSHConfig::resolveBlocking(t, file), *answer);
        return *answer;
    }

    // ssh's own last line on standard error for the lookup, as a person would read it.
    static QString lastErrorLine(const Ran& ran)
    {
        QStringList lines = QString::fromUtf8(ran.err).split(QLatin1Char('\n'));
        // Walks back from the end. The text after the last newline is empty and is skipped, so
        // "first\r\nsecond\r\n" gives "second".
        while (!lines.isEmpty()) {
            QString line = lines.takeLast();
            // ssh may end its messages with a carriage return and a newline; the split took only
            // the newline.
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            // A notice about the pseudo-terminal is not the reason for the failure, so the line
            // before it is taken instead.
            if (!line.isEmpty() && !line.startsWith(QLatin1String("Pseudo-terminal")))
                return line;
        }
        return {};
    }

    // A script that writes its $0 and arguments, each ended by NUL, to `record`,
    // then runs its arguments when `thenRun`.
    void writeRecorder(const QString& path, const QString& record, bool thenRun)
    {
        // NUL cannot occur in an argument, so words with spaces, quotes or newlines are recorded
        // exactly. The record path stands in single quotes in the script and must hold none
        // itself; the script's own path may, as it is read from $0. A second run overwrites the
        // first record.
        QString script = QStringLiteral("#!/bin/sh\n{ printf '%s\\0' \"$0\"; for a in \"$@\"; do "
                                        "printf '%s\\0' \"$a\"; done; } > '") +
                         record + QStringLiteral("'\n");
        // The quoted "$@" hands the words on unsplit, and exec puts the program in the script's
        // place with the same input and output.
        if (thenRun)
            script += QStringLiteral("exec \"$@\"\n");
        // ssh starts the script through a shell by its path, so it needs the execute permission.
        writeFile(path, script,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    static QStringList recorded(const QString& record)
    {
        QFile file(record);
        // A script that never ran gives this one word, so the comparison fails with a readable
        // reason.
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("<nothing recorded>")};
        QStringList words = QString::fromUtf8(file.readAll()).split(QChar(0));
        // The NUL that ends the last word leaves one empty string after the split. Just that one
        // is removed, so an empty last argument survives: "a", NUL, NUL gives "a" and "".
        if (!words.isEmpty() && words.last().isEmpty())
            words.removeLast();
        return words;
    }

    // Settings for the tunnel-like ssh of these tests: nothing from ~/.ssh, no agent.
    QString safeConfig()
    {
        // BatchMode keeps ssh from waiting at a prompt no one would answer, and the null
        // known-hosts files keep it from recording a host key.
        return writeFile(home.root() + QStringLiteral("/safe_config"),
                         QStringLiteral("UserKnownHostsFile /dev/null\n"
                                        "GlobalKnownHostsFile /dev/null\n"
                                        "IdentityFile /dev/null\n"
                                        "IdentityAgent none\n"
                                        "BatchMode yes\n"
                                        "ConnectTimeout 10\n"));
    }
};

TEST_F(SSHConfigOpenSSH, resolvesRoutesFromARealConfigurationFile)
{
    const QString file = writeConfig({
        QStringLiteral("Host alias"),
        QStringLiteral("  HostName 127.0.0.9"),
        QStringLiteral("  Port 2201"),
        QStringLiteral("  User bob"),
        QStringLiteral("  ProxyJump root@127.0.0.1:22101"),
        QStringLiteral("Host named"),
        QStringLiteral("  HostName target.example"),
        QStringLiteral("  User carol"),
        QStringLiteral("  ProxyJump jumper@jump.example:2222,second.example"),
        QStringLiteral("Host viacommand"),
        QStringLiteral("  HostName inner.example"),
        QStringLiteral("  ProxyCommand nc -X 5 -x 'proxy:1080' %h %p"),
        QStringLiteral("Host nojump"),
        QStringLiteral("  ProxyJump none"),
    });
    struct Row {
        SSHConfig::Target target;
        Route expected;
    };
    const Row rows[] = {
        {target(QStringLiteral("alias")),
         route(QStringLiteral("127.0.0.9"), 2201, QStringLiteral("bob"),
               QStringLiteral("root@[127.0.0.1]:22101"), std::nullopt)},
        // The given port and user come before the file's.
        {target(QStringLiteral("alias"), 2222, QStringLiteral("eve")),
         route(QStringLiteral("127.0.0.9"), 2222, QStringLiteral("eve"),
               QStringLiteral("root@[127.0.0.1]:22101"), std::nullopt)},
        {target(QStringLiteral("named")),
         route(QStringLiteral("target.example"), 22, QStringLiteral("carol"),
               QStringLiteral("jumper@jump.example:2222,second.example"), std::nullopt)},
        {target(QStringLiteral("viacommand")),
         route(QStringLiteral("inner.example"), 22, userName(), std::nullopt,
               QStringLiteral("nc -X 5 -x 'proxy:1080' %h %p"))},
        {target(QStringLiteral("nojump"), 2022),
         route(QStringLiteral("nojump"), 2022, userName(), std::nullopt, std::nullopt)},
        {target(QStringLiteral("Plain.Example")),
         route(QStringLiteral("plain.example"), 22, userName(), std::nullopt, std::nullopt)},
    };
    for (const Row& row : rows) {
        const SSHConfig::Resolved resolved = resolve(row.target, file);
        // Goes through basics() because the real answer also carries the key files and other
        // settings of a login.
        EXPECT_EQ(basics(resolved), SSHConfig::Resolved(row.expected))
            << row.target.server.toStdString();
    }
}

// What an ssh login hands its ssh reads back in real ssh as the same host,
// less the forwards, commands, sharing and jump routes of the user's own,
// with paths that hold spaces kept whole.
TEST_F(SSHConfigOpenSSH, theLoginConfigurationReadsBackWithoutTheUsersForwardings)
{
    // Mixes settings that must survive, such as the keys, Ciphers and ServerAliveInterval, with
    // those that must go, so that dropping too much shows as well as dropping too little.
    const QString file = writeConfig({
        QStringLiteral("Host tunnelhost"),
        QStringLiteral("  HostName 127.0.0.9"),
        QStringLiteral("  Port 2201"),
        QStringLiteral("  User bob"),
        QStringLiteral("  IdentityFile \"/keys/with space/id\""),
        QStringLiteral("  CertificateFile ~/.ssh/id-cert.pub"),
        QStringLiteral("  LocalForward 8080 localhost:80"),
        QStringLiteral("  RemoteForward 9000 localhost:22"),
        QStringLiteral("  DynamicForward 1080"),
        QStringLiteral("  RemoteCommand top"),
        QStringLiteral("  RequestTTY yes"),
        QStringLiteral("  ControlMaster auto"),
        QStringLiteral("  ControlPath ~/.ssh/cm-%r@%h:%p"),
        QStringLiteral("  ProxyJump hop.example"),
        QStringLiteral("  Ciphers aes256-ctr"),
        QStringLiteral("  ServerAliveInterval 60"),
    });
    const SSHConfig::Resolved resolved = resolve(target(QStringLiteral("tunnelhost")), file);
    ASSERT_TRUE(std::holds_alternative<Route>(resolved));
    const QString login = writeFile(home.root() + QStringLiteral("/login_config"),
                                    SSHConfig::loginConfig(std::get<Route>(resolved)));
    QProcess ssh;
    ssh.setProcessEnvironment(childEnvironment());
    ssh.start(kSsh, {QStringLiteral("-G"), QStringLiteral("-F"), login, QStringLiteral("--"),
                     QStringLiteral("tunnelhost")});
    ASSERT_TRUE(ssh.waitForFinished(10000));
    const QString again = QString::fromUtf8(ssh.readAllStandardOutput());
    ASSERT_EQ(ssh.exitCode(), 0) << ssh.readAllStandardError().toStdString();
    const auto reread = SSHConfig::parse(again);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->hostname, QStringLiteral("127.0.0.9"));
    EXPECT_EQ(reread->port, 2201);
    EXPECT_EQ(reread->user, QStringLiteral("bob"));
    // Without quotes in the written file the space would split the path, and it would not read
    // back as this one entry.
    EXPECT_EQ(reread->identityFiles, QStringList{QStringLiteral("/keys/with space/id")});
    EXPECT_EQ(reread->certificateFiles, std::get<Route>(resolved).certificateFiles);
    EXPECT_FALSE(reread->proxyJump.has_value());
    // ssh -G prints requesttty and controlmaster even at their defaults, so those are searched for
    // with their values. "cm-" finds the user's ControlPath however its "~" and % marks were
    // expanded.
    for (const char* gone : {"localforward", "remoteforward", "dynamicforward", "remotecommand",
                             "requesttty force", "requesttty yes", "controlmaster auto", "cm-"})
        EXPECT_FALSE(again.contains(QLatin1String(gone))) << gone;
    EXPECT_TRUE(again.contains(QStringLiteral("ciphers aes256-ctr\n")));
    EXPECT_TRUE(again.contains(QStringLiteral("serveraliveinterval 60\n")));
}

// A burst of launches to one server asks ssh once: lookups of the same
// target while one runs share its answer (ssh runs the Match exec line once
// per lookup, which the test counts), an asker gone meanwhile hears nothing,
// and another target is asked on its own.
TEST_F(SSHConfigOpenSSH, aBurstOfLookupsForOneTargetAsksSshOnce)
{
    const QString counter = home.root() + QStringLiteral("/lookups");
    // The echo succeeds, so the block matches and Port 2200 applies: the port in an answer shows
    // that it came from a run that also wrote its host name to the counter.
    const QString file = writeConfig({
        QStringLiteral("Match exec \"echo %h >> ") + counter + QStringLiteral("\""),
        QStringLiteral("  Port 2200"),
    });
    int answered = 0;
    std::vector<SSHConfig::Resolved> answers;
    // The contexts must live until the answers arrive, and a QObject can be neither copied nor
    // moved, hence the pointers.
    std::vector<std::unique_ptr<QObject>> contexts;
    for (int i = 0; i < 6; ++i) {
        contexts.push_back(std::make_unique<QObject>());
        SSHConfig::resolve(target(QStringLiteral("burst.example")), file, contexts.back().get(),
                           [&](SSHConfig::Resolved resolved) {
                               ++answered;
                               answers.push_back(std::move(resolved));
                           });
    }
    bool goneAnswered = false;
    {
        // Destroyed at the end of this block, before the event loop has run, so its answer is
        // still outstanding when it goes.
        QObject gone;
        SSHConfig::resolve(target(QStringLiteral("burst.example")), file, &gone,
                           [&](SSHConfig::Resolved) { goneAnswered = true; });
    }
    // Uses a context that already waits for the other target: what is shared depends on the
    // target, not on who asks.
    SSHConfig::resolve(target(QStringLiteral("other.example")), file, contexts.front().get(),
                       [&](SSHConfig::Resolved) { ++answered; });
    // Six askers of the shared lookup and one of the other target. The gone one is not counted.
    ASSERT_TRUE(waitFor([&] { return answered == 7; }, 30000)) << answered;
    // Gives a late call for the destroyed context a chance to show before the check below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(goneAnswered);
    // Holds just the answers for burst.example; the other target's callback counts without
    // storing.
    for (const SSHConfig::Resolved& r : answers) {
        ASSERT_TRUE(std::holds_alternative<Route>(r));
        EXPECT_EQ(std::get<Route>(r).hostname, QStringLiteral("burst.example"));
        EXPECT_EQ(std::get<Route>(r).port, 2200);
    }
    // The two targets' lookups run side by side, in either order.
    EXPECT_EQ(test::readText(counter).count(QStringLiteral("burst.example\n")), 1)
        << test::readText(counter).toStdString();
    EXPECT_EQ(test::readText(counter).count(QStringLiteral("other.example\n")), 1);

    // Once answered, the next lookup asks ssh again (the file may change).
    EXPECT_TRUE(
        std::holds_alternative<Route>(resolve(target(QStringLiteral("burst.example")), file)));
    // One line from the burst, then two from the resolve helper.
    EXPECT_EQ(test::readText(counter).count(QStringLiteral("burst.example")),
              3); // once more, and the blocking form
}

TEST_F(SSHConfigOpenSSH, aBrokenFileGivesSshsOwnLastLine)
{
    const QString file = writeConfig({
        QStringLiteral("Host alias"),
        QStringLiteral("  HostName 127.0.0.9"),
        QStringLiteral("  NoSuchOption yes"),
    });
    // Takes its arguments from lookupArguments, so ssh is asked here just as the lookup asks it
    // and the two messages can be compared word for word.
    const Ran ran =
        runProgram(kSsh, SSHConfig::lookupArguments(target(QStringLiteral("alias")), file), {},
                   childEnvironment());
    // 255 is the status ssh uses for errors of its own.
    ASSERT_EQ(ran.status, 255) << ran.err.toStdString();
    const QString line = lastErrorLine(ran);
    ASSERT_FALSE(line.isEmpty()) << ran.err.toStdString();
    // Makes sure the reference line is the complaint about the option before the lookup is
    // measured against it.
    EXPECT_TRUE(line.contains(QStringLiteral("bad configuration option"), Qt::CaseInsensitive))
        << line.toStdString();

    const SSHConfig::Resolved resolved = resolve(target(QStringLiteral("alias")), file);
    ASSERT_TRUE(std::holds_alternative<SSHConfig::Failure>(resolved));
    const QString said = std::get<SSHConfig::Failure>(resolved).said();
    EXPECT_EQ(said, line);
    EXPECT_FALSE(said.contains(QLatin1Char('\r')));
    // The phrase puts a fixed sentence before ssh's words, while said() gives those words alone.
    EXPECT_EQ(std::get<SSHConfig::Failure>(resolved).phrase().english(),
              QStringLiteral("This machine's ssh configuration could not be read: ") + line);
}

TEST_F(SSHConfigOpenSSH, aMissingFileGivesSshsOwnComplaint)
{
    // The spaces check that the path reaches ssh as one argument; split up, it would not appear
    // whole in the complaint.
    const QString file = home.root() + QStringLiteral("/no such config");
    const SSHConfig::Resolved resolved = resolve(target(QStringLiteral("alias")), file);
    ASSERT_TRUE(std::holds_alternative<SSHConfig::Failure>(resolved));
    const QString said = std::get<SSHConfig::Failure>(resolved).said();
    EXPECT_TRUE(said.contains(file)) << said.toStdString();
    EXPECT_FALSE(said.startsWith(QLatin1String("Pseudo-terminal")));
    EXPECT_FALSE(said.endsWith(QLatin1Char('\r')));
}

TEST_F(SSHConfigOpenSSH, sshHandsTheJumpWordsToTheHopUnchanged)
{
    // A hop path and a jump host written with quotes and percent signs,
    // and "%h" in the file name, which ssh must not expand.
    const QString hop = home.root() + QStringLiteral("/it's 100%/hop%h'x");
    const QString record = home.root() + QStringLiteral("/record-hop");
    // Only records and then exits, so no ssh server ever speaks and the ssh that started it gives
    // up.
    writeRecorder(hop, record, false);
    const QString file = home.root() + QStringLiteral("/conf 50%/it's.conf");

    // The last host of the jump list is the one the hop logs in to: its parts become -l o'neil, -p
    // 2%2 and the host j%mp'host. The one before it goes to -J, and the space after the comma is
    // dropped. The route's own host name must not appear in the result.
    const Route hops =
        route(QStringLiteral("ignored"), 22, QStringLiteral("u"),
              QStringLiteral("o'ne%x@fi'rst%:22, o'neil@j%mp'host:2%2"), std::nullopt);
    const std::optional<QString> proxy = SSHConfig::proxyCommand(hops, hop, file);
    ASSERT_TRUE(proxy);

    // The command passes through two readers, first ssh, which expands % marks, then the shell,
    // which removes quotes. The words survive only if proxyCommand has escaped them for both.
    const Ran ran =
        runProgram(kSsh,
                   {QStringLiteral("-F"), safeConfig(), QStringLiteral("-o"),
                    QStringLiteral("ProxyCommand=") + *proxy, QStringLiteral("-p"),
                    QStringLiteral("2345"), QStringLiteral("--"), QStringLiteral("target.invalid")},
                   {}, childEnvironment(), 30000);
    EXPECT_EQ(ran.status, 255) << ran.err.toStdString();
    // The first word is the script's $0. The address after -W comes from this run's host and -p,
    // so ssh has filled in target.invalid and 2345 while leaving the other percent signs alone.
    const QStringList expected{hop,
                               QStringLiteral("/usr/bin/ssh"),
                               QStringLiteral("-o"),
                               QStringLiteral("BatchMode=yes"),
                               QStringLiteral("-o"),
                               QStringLiteral("ServerAliveInterval=3"),
                               QStringLiteral("-o"),
                               QStringLiteral("ServerAliveCountMax=2"),
                               QStringLiteral("-o"),
                               QStringLiteral("ConnectTimeout=10"),
                               QStringLiteral("-F"),
                               file,
                               QStringLiteral("-J"),
                               QStringLiteral("o'ne%x@fi'rst%:22"),
                               QStringLiteral("-l"),
                               QStringLiteral("o'neil"),
                               QStringLiteral("-p"),
                               QStringLiteral("2%2"),
                               QStringLiteral("-W"),
                               QStringLiteral("[target.invalid]:2345"),
                               QStringLiteral("--"),
                               QStringLiteral("j%mp'host")};
    EXPECT_EQ(recorded(record), expected) << ran.err.toStdString();
}

TEST_F(SSHConfigOpenSSH, aUsersOwnProxyCommandIsExpandedBySshAndRunByTheShell)
{
    const QString hop = home.root() + QStringLiteral("/it's 100%/hop%p");
    const QString hopRecord = home.root() + QStringLiteral("/record-hop");
    // Must run its arguments after recording them, or the user's command below would never start.
    writeRecorder(hop, hopRecord, true);
    const QString inner = home.root() + QStringLiteral("/inner's 5%/rec");
    const QString innerRecord = home.root() + QStringLiteral("/record-inner");
    writeRecorder(inner, innerRecord, false);

    // Written as a user would in their configuration: shell quoting, and %% for a percent sign.
    QString quotedInner = inner;
    // A single quote cannot stand inside single quotes, so it closes them, adds a quote in double
    // quotes and opens them again: inner's 5% becomes inner'"'"'s 5%%. Neither replacement adds a
    // character the other looks for, so their order does not matter.
    quotedInner.replace(QStringLiteral("'"), QStringLiteral("'\"'\"'"))
        .replace(QStringLiteral("%"), QStringLiteral("%%"));
    // Covers what a user's command may hold: a quoted program path, the two marks ssh fills in, an
    // escaped percent sign, and a single quote inside double quotes.
    const QString command =
        QLatin1Char('\'') + quotedInner + QStringLiteral("' %h %p 'lit%%eral' \"it's\"");
    const QString file = writeConfig({
        QStringLiteral("Host weird"),
        QStringLiteral("  HostName target.invalid"),
        QStringLiteral("  Port 2345"),
        QStringLiteral("  ProxyCommand ") + command,
    });

    const SSHConfig::Resolved resolved = resolve(target(QStringLiteral("weird")), file);
    ASSERT_TRUE(std::holds_alternative<Route>(resolved));
    const Route route = std::get<Route>(resolved);
    // ssh -G prints the command as written, with %h, %p and %% still in it, so the expansion
    // happens just once, in the run below.
    ASSERT_EQ(route.proxyCommand, command);
    const std::optional<QString> proxy = SSHConfig::proxyCommand(route, hop, file);
    ASSERT_TRUE(proxy);

    // As the tunnel runs it: the route's host name and port, the proxy as the last option.
    const Ran ran = runProgram(
        kSsh,
        {QStringLiteral("-F"), safeConfig(), QStringLiteral("-p"), QString::number(route.port),
         QStringLiteral("-o"), QStringLiteral("HostName=") + route.hostname, QStringLiteral("-o"),
         QStringLiteral("ProxyCommand=") + *proxy, QStringLiteral("--"), QStringLiteral("weird")},
        {}, childEnvironment(), 30000);
    EXPECT_EQ(ran.status, 255) << ran.err.toStdString();

    // What ssh leaves for the shell: percent signs are single again, but the quotes are still
    // there, because the hop receives the command before /bin/sh has read it.
    QString expanded = quotedInner;
    expanded.replace(QStringLiteral("%%"), QStringLiteral("%"));
    // The user's command arrives as one word after -c. Had the outer shell split it or taken its
    // quotes, there would be more words or different ones.
    EXPECT_EQ(recorded(hopRecord),
              QStringList({hop, QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                           QLatin1Char('\'') + expanded +
                               QStringLiteral("' target.invalid 2345 'lit%eral' \"it's\"")}))
        << ran.err.toStdString();
    // After /bin/sh has read the command the quotes are gone too, and the inner program sees the
    // plain words the user meant.
    EXPECT_EQ(recorded(innerRecord),
              QStringList({inner, QStringLiteral("target.invalid"), QStringLiteral("2345"),
                           QStringLiteral("lit%eral"), QStringLiteral("it's")}))
        << ran.err.toStdString();
}

} // namespace
