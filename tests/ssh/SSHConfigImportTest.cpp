// Reading the user's ssh configuration for its forwardings: the files and
// aliases it names, and against the real /usr/bin/ssh -G, what each alias
// sets up, as the entries the import would offer. Every run names its
// configuration file with -F and a home of the test's own, so ssh never
// reads the user's ~/.ssh.
#include "ssh/SSHConfigImport.h"

#include "engine/ImportPlan.h"
#include "support/IsolatedHome.h"
#include "support/Waiting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using namespace corvane;
using corvane::test::HomeTest;
using corvane::test::waitFor;

namespace {

const QString kFixture = QStringLiteral(CORVANE_SSH_CONFIG_FIXTURE);

std::string str(const QString& text)
{
    return text.toStdString();
}

// One proposal as a line: name, server, kind, ports, target, listen, whether
// an entry has it already, and the Host line it comes from.
std::string describe(const ImportPlan::Proposal& p, const QString& home)
{
    const Entry& e = p.entry;
    const auto port = [](std::optional<int> v) { return v ? QString::number(*v) : QString(); };
    QString file = p.file;
    file.replace(home + QStringLiteral("/.ssh/"), QString());
    return str(QStringList{e.name, e.server, directionText(e.direction), port(e.localPort),
                           port(e.remotePort), e.targetHost, e.listen,
                           p.present ? QStringLiteral("present") : QStringLiteral("new"),
                           file + u':' + QString::number(p.line)}
                   .join(u'|'));
}

std::string describe(const ImportPlan::LeftOut& l)
{
    const Phrase& reason = l.reason;
    return str(l.alias + u'|' + l.forward + u'|' + reason.key());
}

class SSHConfigImportTest : public HomeTest {
protected:
    // The fixture as someone's ~/.ssh under `root`, private as ssh wants it.
    static void install(const QString& root)
    {
        const QString target = root + QStringLiteral("/.ssh");
        QDirIterator it(kFixture, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString copy = target + source.mid(kFixture.size());
            QDir().mkpath(QFileInfo(copy).absolutePath());
            ASSERT_TRUE(QFile::copy(source, copy)) << str(copy);
            QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }

    static void write(const QString& path, const QString& text)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    static Entry existing(const QString& name, const QString& server, Direction direction,
                          std::optional<int> localPort, std::optional<int> remotePort = {})
    {
        Entry e;
        e.id = QUuid::createUuid();
        e.name = name;
        e.server = server;
        e.login = Login::ssh;
        e.direction = direction;
        e.localPort = localPort;
        e.remotePort = remotePort;
        return e;
    }
};

TEST_F(SSHConfigImportTest, aliasesComeFromEveryIncludedFileInTheOrderSshReadsThem)
{
    QTemporaryDir other;
    ASSERT_NO_FATAL_FAILURE(install(other.path()));
    const QString ssh = other.path() + QStringLiteral("/.ssh/");
    const SSHConfigImport::Source source{ssh + QStringLiteral("config"), other.path()};
    // Included files first, where their Include stands; nothing from the
    // file the glob does not match, no wildcard or negated pattern.
    const QList<SSHConfigImport::Alias> expected{
        {QStringLiteral("db"), ssh + QStringLiteral("hosts/db.conf"), 1},
        {QStringLiteral("lab"), ssh + QStringLiteral("conf.d/10-lab.conf"), 1},
        {QStringLiteral("lab-inner"), ssh + QStringLiteral("nested/lab-extra.conf"), 2},
        {QStringLiteral("WEB"), ssh + QStringLiteral("conf.d/20-web.conf"), 3},
        {QStringLiteral("web"), ssh + QStringLiteral("config"), 8},
        {QStringLiteral("bastion"), ssh + QStringLiteral("config"), 18},
        {QStringLiteral("pct"), ssh + QStringLiteral("config"), 31},
    };
    EXPECT_EQ(SSHConfigImport::aliases(source), expected);
}

TEST_F(SSHConfigImportTest, hostLinesAreSplitAsSshSplitsThem)
{
    const QString file = home.root() + QStringLiteral("/split_config");
    write(file, QStringLiteral("Host = a b  # c d\n"
                               "  host \"e f\" g\\ h 'i'\n"
                               "HOST\tj !k *l m? [n]\n"
                               "Hostname not-an-alias\n"
                               "Host\n"
                               "Host \"unclosed\n"
                               "# Host commented\n"
                               "Host a\n"
                               "Match host o\n"
                               "Host=p\r\n"));
    QStringList names;
    for (const SSHConfigImport::Alias& alias : SSHConfigImport::aliases({file, home.home()}))
        names.append(alias.name + u'@' + QString::number(alias.line));
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("a@1"), QStringLiteral("b@1"), QStringLiteral("e f@2"),
                           QStringLiteral("g h@2"), QStringLiteral("i@2"), QStringLiteral("j@3"),
                           QStringLiteral("[n]@3"), QStringLiteral("p@10")}));
}

TEST_F(SSHConfigImportTest, includeArgumentsResolveAsSshResolvesThem)
{
    const QString h = home.home();
    for (const char* name : {"b.conf", "a.conf", "B.conf", "c.txt", "sub/x.conf", ".hidden.conf"})
        write(h + QStringLiteral("/.ssh/inc/") + QString::fromUtf8(name), QStringLiteral("\n"));
    write(h + QStringLiteral("/top.conf"), QStringLiteral("\n"));
    write(home.root() + QStringLiteral("/abs.conf"), QStringLiteral("\n"));
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    const QString myName = QString::fromLocal8Bit(me->pw_name);
    const QString myHome = QString::fromLocal8Bit(me->pw_dir);

    const QString inc = h + QStringLiteral("/.ssh/inc/");
    struct Case {
        QString argument;
        QStringList files;
    };
    const Case cases[] = {
        // Relative to ~/.ssh; a glob in byte order, without hidden files.
        {QStringLiteral("inc/*.conf"),
         {inc + QStringLiteral("B.conf"), inc + QStringLiteral("a.conf"),
          inc + QStringLiteral("b.conf")}},
        {QStringLiteral("inc/?.conf"),
         {inc + QStringLiteral("B.conf"), inc + QStringLiteral("a.conf"),
          inc + QStringLiteral("b.conf")}},
        {QStringLiteral("inc/*/x.conf"), {inc + QStringLiteral("sub/x.conf")}},
        {QStringLiteral("inc/c.txt"), {inc + QStringLiteral("c.txt")}},
        {QStringLiteral("~/top.conf"), {h + QStringLiteral("/top.conf")}},
        {QStringLiteral("~/.ssh/inc/[ab].conf"),
         {inc + QStringLiteral("a.conf"), inc + QStringLiteral("b.conf")}},
        {home.root() + QStringLiteral("/abs.conf"), {home.root() + QStringLiteral("/abs.conf")}},
        // "~name" is that user's home as the system has it, not HOME.
        {QStringLiteral("~") + myName,
         QFileInfo(myHome).isDir() ? QStringList{myHome} : QStringList{}},
        {QStringLiteral("inc/none-*.conf"), {}},
        {QStringLiteral("missing.conf"), {}},
        {QStringLiteral("~nobody-corvane-test/x"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SSHConfigImport::includedFiles(c.argument, h), c.files) << str(c.argument);
    }
    EXPECT_NE(myHome, h);
}

TEST_F(SSHConfigImportTest, forwardLinesAreReadAsSshPrintsThem)
{
    using End = SSHForward::End;
    const auto port = [](int n) { return End{std::nullopt, n, {}}; };
    const auto at = [](const char* host, int n) { return End{QString::fromUtf8(host), n, {}}; };
    const auto path = [](const char* p) { return End{std::nullopt, 0, QString::fromUtf8(p)}; };
    // Lines as OpenSSH's ssh -G prints them (its Unix-socket LocalForward
    // also shows as a DynamicForward of the same listening end).
    const QString resolved = QStringLiteral("host web\n"
                                            "gatewayports no\n"
                                            "dynamicforward 1080\n"
                                            "dynamicforward [*]:1081\n"
                                            "dynamicforward 2222\n"
                                            "localforward 8080 [localhost]:80\n"
                                            "localforward [127.0.0.1]:9090 [::1]:90\n"
                                            "localforward []:7071 [db]:1\n"
                                            "localforward 2222 /tmp/rsock\n"
                                            "localforward /tmp/lsock [db]:5\n"
                                            "remoteforward /tmp/sock [localhost]:22\n"
                                            "remoteforward 9000 [socks]:0\n"
                                            "remoteforward [fe80::1]:9001 [socks]:0\n"
                                            "remoteforward 9003 [fe80::1]:22\n"
                                            "remoteforward 99999 [x]:-1\n");
    const QList<SSHForward> expected{
        {Direction::socks, port(1080), std::nullopt, QStringLiteral("DynamicForward 1080")},
        {Direction::socks, at("*", 1081), std::nullopt, QStringLiteral("DynamicForward [*]:1081")},
        {Direction::forward, port(8080), at("localhost", 80),
         QStringLiteral("LocalForward 8080 [localhost]:80")},
        {Direction::forward, at("127.0.0.1", 9090), at("::1", 90),
         QStringLiteral("LocalForward [127.0.0.1]:9090 [::1]:90")},
        {Direction::forward, at("", 7071), at("db", 1),
         QStringLiteral("LocalForward []:7071 [db]:1")},
        {Direction::forward, port(2222), path("/tmp/rsock"),
         QStringLiteral("LocalForward 2222 /tmp/rsock")},
        {Direction::forward, path("/tmp/lsock"), at("db", 5),
         QStringLiteral("LocalForward /tmp/lsock [db]:5")},
        {Direction::reverse, path("/tmp/sock"), at("localhost", 22),
         QStringLiteral("RemoteForward /tmp/sock [localhost]:22")},
        {Direction::reverseSocks, port(9000), std::nullopt,
         QStringLiteral("RemoteForward 9000 [socks]:0")},
        {Direction::reverseSocks, at("fe80::1", 9001), std::nullopt,
         QStringLiteral("RemoteForward [fe80::1]:9001 [socks]:0")},
        {Direction::reverse, port(9003), at("fe80::1", 22),
         QStringLiteral("RemoteForward 9003 [fe80::1]:22")},
        // What no entry can take is kept, with the port it cannot use.
        {Direction::reverse, port(99999), at("x", 0), QStringLiteral("RemoteForward 99999 [x]:-1")},
    };
    const QList<SSHForward> found = SSHConfigImport::forwards(resolved);
    ASSERT_EQ(found.size(), expected.size());
    for (qsizetype i = 0; i < found.size(); ++i)
        EXPECT_EQ(found.at(i), expected.at(i)) << str(expected.at(i).line);
    EXPECT_FALSE(SSHConfigImport::gatewayPorts(resolved));
    EXPECT_TRUE(SSHConfigImport::gatewayPorts(QStringLiteral("user x\ngatewayports yes\n")));
}

// The whole import against the real ssh: Host * defaults, first match wins,
// Match and Host blocks with their Includes, under a home that is not HOME,
// which ssh must be told of to find the relative Includes too.
TEST_F(SSHConfigImportTest, realSshResolvesEachAliasAndThePlanOffersWhatEntriesCanHold)
{
    QTemporaryDir other;
    ASSERT_NO_FATAL_FAILURE(install(other.path()));
    const SSHConfigImport::Source source{other.path() + QStringLiteral("/.ssh/config"),
                                         other.path()};
    const QList<SSHConfigImport::Host> hosts = SSHConfigImport::readBlocking(source);

    Entry socks = existing(QStringLiteral("web"), QStringLiteral("Web"), Direction::socks, 1080);
    // Another server: only its name counts.
    Entry key = existing(QStringLiteral("bastion"), QStringLiteral("bastion.example.internal"),
                         Direction::forward, 15432, 5432);
    key.targetHost = QStringLiteral("db.internal");
    Entry named =
        existing(QStringLiteral("DB 2"), QStringLiteral("elsewhere"), Direction::socks, 1);
    const ImportPlan plan = ImportPlan::make(hosts, {socks, key, named});

    std::vector<std::string> proposals;
    for (const ImportPlan::Proposal& p : plan.proposals)
        proposals.push_back(describe(p, other.path()));
    const std::vector<std::string> expected{
        // GatewayPorts yes from Host *: no bind address is every address.
        "db|db|forward|5432|5432||all|new|hosts/db.conf:1",
        // From the wildcard block that matches db; "db 2" is taken.
        "db 3|db|forward|3307|3306||all|new|hosts/db.conf:1",
        // From the file a Match includes, and the one lab's block includes.
        "lab|lab|socks|1095|||all|new|conf.d/10-lab.conf:1",
        "lab 2|lab|forward|6000|6000|10.0.0.5|all|new|conf.d/10-lab.conf:1",
        "lab 3|lab|reverse|22|9100||::1|new|conf.d/10-lab.conf:1",
        // "WEB" folds to the taken "web"; its GatewayPorts no comes first.
        "WEB 2|WEB|forward|8080|80|||new|conf.d/20-web.conf:3",
        // Already an entry, shown as that entry; web's 8080 is WEB's.
        "web|Web|socks|1080||||present|config:8",
        "web 3|web|forward|8443|443|::1||new|config:8",
        "web 4|web|forward|8444|444||::1|new|config:8",
        "web 5|web|reverseSocks||9000|||new|config:8",
        "web 6|web|reverse|631|9001|printer.lan|all|new|config:8",
        "bastion 2|bastion|socks|1081|||all|new|config:18",
        "bastion 3|bastion|forward|15432|5432|db.internal|all|new|config:18",
        "bastion 4|bastion|forward|15433|5433|db.internal||new|config:18",
    };
    EXPECT_EQ(proposals, expected);

    std::vector<std::string> leftOut;
    for (const ImportPlan::LeftOut& l : plan.leftOut)
        leftOut.push_back(describe(l));
    const std::string socket = "Corvane cannot forward a Unix socket.";
    const std::vector<std::string> expectedLeftOut{
        "lab|RemoteForward 0 [localhost]:23|An entry cannot hold this host name, port or target.",
        "bastion|LocalForward 2222 /tmp/corvane-import-app.sock|" + socket,
        "bastion|LocalForward [gateway.example]:7000 [localhost]:7|It listens on {host}, a host "
        "name; a tunnel listens on loopback, on all addresses or on one IP address.",
        "bastion|RemoteForward /tmp/corvane-import-test.sock [localhost]:22|" + socket,
        "pct||This machine's ssh configuration could not be read: {said}",
    };
    EXPECT_EQ(leftOut, expectedLeftOut);
    // ssh's own words for the host it could not resolve.
    ASSERT_EQ(plan.leftOut.size(), qsizetype(expectedLeftOut.size()));
    const Phrase* said = plan.leftOut.last().reason.arg(QStringLiteral("said"));
    ASSERT_NE(said, nullptr);
    EXPECT_TRUE(said->saidText().contains(QStringLiteral("percent_expand")))
        << str(said->saidText());
    const Phrase* host = plan.leftOut.at(2).reason.arg(QStringLiteral("host"));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->saidText(), QStringLiteral("gateway.example"));

    // Every offered entry is one a tunnel can run.
    for (const ImportPlan::Proposal& p : plan.proposals) {
        EXPECT_TRUE(p.entry.isComplete()) << describe(p, other.path());
        EXPECT_EQ(p.entry.login, Login::ssh);
        EXPECT_TRUE(p.entry.privateKey.isEmpty());
    }
}

// Without a home of its own the import reads HOME, and so does ssh.
TEST_F(SSHConfigImportTest, readsOffTheMainThreadUnderHomeAndAnswersOnTheContextThread)
{
    ASSERT_NO_FATAL_FAILURE(install(home.home()));
    const SSHConfigImport::Source source{home.home() + QStringLiteral("/.ssh/config"), {}};
    std::optional<QList<SSHConfigImport::Host>> answer;
    QThread* answeredOn = nullptr;
    QObject context;
    SSHConfigImport::read(source, &context, [&](QList<SSHConfigImport::Host> hosts) {
        answeredOn = QThread::currentThread();
        answer = std::move(hosts);
    });
    EXPECT_FALSE(answer) << "answered inside the call";
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 60000));
    EXPECT_EQ(answeredOn, QThread::currentThread());
    EXPECT_EQ(*answer, SSHConfigImport::readBlocking(source));
    ASSERT_FALSE(answer->isEmpty());
    // db's forwardings come from files found under HOME's .ssh.
    EXPECT_EQ(answer->first().alias.name, QStringLiteral("db"));
    EXPECT_EQ(answer->first().forwards.size(), 2);

    // Once the context is gone nothing is called.
    bool called = false;
    {
        QObject gone;
        SSHConfigImport::read(source, &gone, [&](QList<SSHConfigImport::Host>) { called = true; });
    }
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

// A file that includes itself: the walk ends, and ssh's refusal reaches
// every alias instead of a hang or a crash.
TEST_F(SSHConfigImportTest, anIncludeCycleEndsAndEveryAliasCarriesSshsRefusal)
{
    const QString file = home.home() + QStringLiteral("/.ssh/config");
    write(file, QStringLiteral("Host loop\n    LocalForward 1234 localhost:1234\n"
                               "Include config\n"
                               "Host other\n"));
    const SSHConfigImport::Source source{file, {}};
    const QList<SSHConfigImport::Host> hosts = SSHConfigImport::readBlocking(source);
    ASSERT_EQ(hosts.size(), 2);
    EXPECT_EQ(hosts.at(0).alias.name, QStringLiteral("loop"));
    EXPECT_EQ(hosts.at(1).alias.name, QStringLiteral("other"));
    for (const SSHConfigImport::Host& host : hosts) {
        ASSERT_TRUE(host.failure) << str(host.alias.name);
        EXPECT_TRUE(host.failure->said().contains(QStringLiteral("recursive")))
            << str(host.failure->said());
        EXPECT_TRUE(host.forwards.isEmpty());
    }
}

TEST_F(SSHConfigImportTest, aMissingConfigurationHasNoAliases)
{
    const SSHConfigImport::Source source{home.home() + QStringLiteral("/.ssh/config"), {}};
    EXPECT_TRUE(SSHConfigImport::aliases(source).isEmpty());
    EXPECT_TRUE(SSHConfigImport::readBlocking(source).isEmpty());
    // Without a file of its own, ~/.ssh/config under HOME.
    EXPECT_EQ(SSHConfigImport::fileOf({}), home.home() + QStringLiteral("/.ssh/config"));
}

} // namespace
