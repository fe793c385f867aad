#include "engine/SSHCommand.h"

#include "ssh/SSHKey.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

const QString kPem = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n"
                                    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ==\n"
                                    "-----END OPENSSH PRIVATE KEY-----\n");

Entry forwardEntry()
{
    Entry e;
    e.id = QUuid::fromString(QStringLiteral("6f1c2a34-1b2c-4d5e-8f90-0123456789ab"));
    e.server = QStringLiteral("DB.Example.net");
    e.user = QStringLiteral("entryuser");
    e.direction = Direction::forward;
    e.localPort = 15432;
    e.remotePort = 5432;
    e.privateKey = kPem;
    return e;
}

SSHCommand::Inputs inputs()
{
    SSHCommand::Inputs in;
    in.entry = forwardEntry();
    in.route.hostname = QStringLiteral("10.1.2.3");
    in.route.port = 2022;
    in.route.user = QStringLiteral("deploy");
    in.identity =
        QStringLiteral("/run/user/1000/Corvane-4711/6F1C2A34-1B2C-4D5E-8F90-0123456789AB.pub");
    in.agent = QStringLiteral("/run/user/1000/Corvane-4711/agent");
    in.knownHosts = QStringLiteral("/home/me/.local/share/Corvane/known_hosts");
    in.hostKeyScript = QStringLiteral("/run/user/1000/Corvane-4711/hostkey");
    in.known = true;
    return in;
}

QStringList list(std::initializer_list<const char*> words)
{
    QStringList out;
    for (const char* word : words)
        out.append(QString::fromUtf8(word));
    return out;
}

TEST(SSHCommand, forwardWithoutProxyIsExactlyTheFiftyNineElements)
{
    const QStringList expected = list({
        "-F",
        "/dev/null",
        "-N",
        "-T",
        "-v",
        "-p",
        "2022",
        "-l",
        "deploy",
        "-o",
        "HostName=10.1.2.3",
        "-o",
        "HostKeyAlias=db.example.net",
        "-o",
        "BatchMode=yes",
        "-o",
        "IdentitiesOnly=yes",
        "-o",
        "IdentityAgent=/run/user/1000/Corvane-4711/agent",
        "-o",
        "IdentityFile=/run/user/1000/Corvane-4711/6F1C2A34-1B2C-4D5E-8F90-0123456789AB.pub",
        "-o",
        "PreferredAuthentications=publickey",
        "-o",
        "UserKnownHostsFile=/home/me/.local/share/Corvane/known_hosts",
        "-o",
        "GlobalKnownHostsFile=/dev/null",
        "-o",
        "KnownHostsCommand=/run/user/1000/Corvane-4711/hostkey %t %K",
        "-o",
        "StrictHostKeyChecking=yes",
        "-o",
        "UpdateHostKeys=no",
        "-o",
        "CheckHostIP=no",
        "-o",
        "HashKnownHosts=no",
        "-o",
        "ExitOnForwardFailure=yes",
        "-o",
        "ServerAliveInterval=3",
        "-o",
        "ServerAliveCountMax=2",
        "-o",
        "TCPKeepAlive=no",
        "-o",
        "ConnectTimeout=10",
        "-o",
        "ForwardAgent=no",
        "-o",
        "ForwardX11=no",
        "-o",
        "ControlMaster=no",
        "-o",
        "ControlPath=none",
        "-L",
        "127.0.0.1:15432:localhost:5432",
        "--",
        "DB.Example.net",
    });
    ASSERT_EQ(expected.size(), 59);
    EXPECT_EQ(SSHCommand::arguments(inputs()), expected);
}

TEST(SSHCommand, reverseWithProxyIsExactlyTheSixtyOneElements)
{
    SSHCommand::Inputs in = inputs();
    in.entry.direction = Direction::reverse;
    in.entry.server = QStringLiteral("target");
    in.entry.sshPort = 2222;
    in.entry.localPort = 8080;
    in.entry.remotePort = 9000;
    in.route.hostname = QStringLiteral("target.internal");
    in.route.port = 22;
    in.route.user = QStringLiteral("ops");
    in.known = false;
    in.proxy = QStringLiteral("'/run/user/1000/Corvane-4711/hop' '/usr/bin/ssh' '-o' "
                              "'BatchMode=yes' -W '[%h]:%p' -- 'jump'");
    const QStringList expected = list({
        "-F",
        "/dev/null",
        "-N",
        "-T",
        "-v",
        "-p",
        "22",
        "-l",
        "ops",
        "-o",
        "HostName=target.internal",
        "-o",
        "HostKeyAlias=[target]:2222",
        "-o",
        "BatchMode=yes",
        "-o",
        "IdentitiesOnly=yes",
        "-o",
        "IdentityAgent=/run/user/1000/Corvane-4711/agent",
        "-o",
        "IdentityFile=/run/user/1000/Corvane-4711/6F1C2A34-1B2C-4D5E-8F90-0123456789AB.pub",
        "-o",
        "PreferredAuthentications=publickey",
        "-o",
        "UserKnownHostsFile=/home/me/.local/share/Corvane/known_hosts",
        "-o",
        "GlobalKnownHostsFile=/dev/null",
        "-o",
        "KnownHostsCommand=/run/user/1000/Corvane-4711/hostkey %t %K",
        "-o",
        "StrictHostKeyChecking=accept-new",
        "-o",
        "UpdateHostKeys=no",
        "-o",
        "CheckHostIP=no",
        "-o",
        "HashKnownHosts=no",
        "-o",
        "ExitOnForwardFailure=yes",
        "-o",
        "ServerAliveInterval=3",
        "-o",
        "ServerAliveCountMax=2",
        "-o",
        "TCPKeepAlive=no",
        "-o",
        "ConnectTimeout=10",
        "-o",
        "ForwardAgent=no",
        "-o",
        "ForwardX11=no",
        "-o",
        "ControlMaster=no",
        "-o",
        "ControlPath=none",
        "-o",
        "ProxyCommand='/run/user/1000/Corvane-4711/hop' '/usr/bin/ssh' '-o' 'BatchMode=yes' -W "
        "'[%h]:%p' -- 'jump'",
        "-R",
        "localhost:9000:localhost:8080",
        "--",
        "target",
    });
    ASSERT_EQ(expected.size(), 61);
    EXPECT_EQ(SSHCommand::arguments(in), expected);
}

// The option texts after "-o", in order.
QStringList options(const QStringList& args)
{
    QStringList out;
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("-o"))
            out.append(args.at(i + 1));
    }
    return out;
}

QString option(const QStringList& args, const QString& name)
{
    for (const QString& text : options(args)) {
        if (text.startsWith(name + QLatin1Char('=')))
            return text.mid(name.size() + 1);
    }
    return QStringLiteral("<missing>");
}

TEST(SSHCommand, aliasIsTheLowerCasedServerBracketedForPortsOtherThanTwentyTwo)
{
    struct Row {
        const char* server;
        std::optional<int> sshPort;
        const char* alias;
    };
    const Row rows[] = {
        {"DB.Example.NET", std::nullopt, "db.example.net"},
        {"DB.Example.NET", 22, "db.example.net"},
        {"DB.Example.NET", 2222, "[db.example.net]:2222"},
        {"host", 1, "[host]:1"},
        {"10.0.0.5", 65535, "[10.0.0.5]:65535"},
        {"fe80::1", std::nullopt, "fe80::1"},
    };
    for (const Row& row : rows) {
        SSHCommand::Inputs in = inputs();
        in.entry.server = QString::fromUtf8(row.server);
        in.entry.sshPort = row.sshPort;
        const QStringList args = SSHCommand::arguments(in);
        EXPECT_EQ(option(args, QStringLiteral("HostKeyAlias")), QString::fromUtf8(row.alias))
            << row.server;
        EXPECT_EQ(SSHCommand::hostKeyAlias(in.entry), QString::fromUtf8(row.alias));
        // The destination keeps the server exactly as stored.
        EXPECT_EQ(args.mid(args.size() - 2), QStringList({QStringLiteral("--"), in.entry.server}));
    }
}

TEST(SSHCommand, theRoutesPortAndUserGoAfterDashPAndDashL)
{
    SSHCommand::Inputs in = inputs();
    in.entry.sshPort = 2222;
    in.entry.user = QStringLiteral("entryuser");
    in.route.port = 443;
    in.route.user = QStringLiteral("routeuser");
    const QStringList args = SSHCommand::arguments(in);
    EXPECT_EQ(args.mid(5, 4), list({"-p", "443", "-l", "routeuser"}));
    EXPECT_FALSE(args.contains(QStringLiteral("2222")));
    EXPECT_FALSE(args.contains(QStringLiteral("entryuser")));

    // An empty user is passed as it is, still as its own element.
    in.route.user.clear();
    const QStringList empty = SSHCommand::arguments(in);
    EXPECT_EQ(empty.mid(5, 4), QStringList({QStringLiteral("-p"), QStringLiteral("443"),
                                            QStringLiteral("-l"), QString()}));
    EXPECT_EQ(empty.size(), 59);
}

TEST(SSHCommand, knownChoosesStrictCheckingAndUnknownAcceptsNewKeys)
{
    for (const bool known : {true, false}) {
        SSHCommand::Inputs in = inputs();
        in.known = known;
        const QStringList args = SSHCommand::arguments(in);
        EXPECT_EQ(option(args, QStringLiteral("StrictHostKeyChecking")),
                  known ? QStringLiteral("yes") : QStringLiteral("accept-new"));
        EXPECT_EQ(args.count(QStringLiteral("StrictHostKeyChecking=yes")) +
                      args.count(QStringLiteral("StrictHostKeyChecking=accept-new")),
                  1);
    }
}

TEST(SSHCommand, theProxyCommandIsTheLastOptionBeforeTheForwarding)
{
    for (const Direction direction : allDirections()) {
        SSHCommand::Inputs in = inputs();
        in.entry.direction = direction;
        in.proxy = QStringLiteral("'/x/hop' /bin/sh -c 'nc %h %p'");
        const QStringList args = SSHCommand::arguments(in);
        ASSERT_EQ(args.size(), 61);
        EXPECT_EQ(args.at(54), QStringLiteral("ControlPath=none"));
        EXPECT_EQ(args.at(55), QStringLiteral("-o"));
        EXPECT_EQ(args.at(56), QStringLiteral("ProxyCommand='/x/hop' /bin/sh -c 'nc %h %p'"));
        const QString flag = direction == Direction::forward ? QStringLiteral("-L")
                             : direction == Direction::socks ? QStringLiteral("-D")
                                                             : QStringLiteral("-R");
        EXPECT_EQ(args.at(57), flag);
        EXPECT_EQ(options(args).last(),
                  QStringLiteral("ProxyCommand='/x/hop' /bin/sh -c 'nc %h %p'"));

        in.proxy.reset();
        const QStringList plain = SSHCommand::arguments(in);
        EXPECT_EQ(plain.size(), 59);
        EXPECT_EQ(options(plain).filter(QStringLiteral("ProxyCommand")), QStringList());
        EXPECT_EQ(options(plain).last(), QStringLiteral("ControlPath=none"));
    }
}

TEST(SSHCommand, forwardingPairsForBothDirections)
{
    struct Row {
        Direction direction;
        std::optional<int> local;
        std::optional<int> remote;
        const char* flag;
        const char* forwarding;
    };
    const Row rows[] = {
        {Direction::forward, 8080, 9000, "-L", "127.0.0.1:8080:localhost:9000"},
        {Direction::reverse, 8080, 9000, "-R", "localhost:9000:localhost:8080"},
        {Direction::forward, 1, 65535, "-L", "127.0.0.1:1:localhost:65535"},
        {Direction::reverse, 65535, 1, "-R", "localhost:1:localhost:65535"},
        // Never built by the runner; written as 0 so the list keeps its shape.
        {Direction::forward, std::nullopt, 80, "-L", "127.0.0.1:0:localhost:80"},
        {Direction::reverse, 80, std::nullopt, "-R", "localhost:0:localhost:80"},
    };
    for (const Row& row : rows) {
        SSHCommand::Inputs in = inputs();
        in.entry.direction = row.direction;
        in.entry.localPort = row.local;
        in.entry.remotePort = row.remote;
        const QStringList args = SSHCommand::arguments(in);
        ASSERT_EQ(args.size(), 59);
        EXPECT_EQ(args.mid(55, 2), list({row.flag, row.forwarding}));
        EXPECT_EQ(args.count(QStringLiteral("-L")) + args.count(QStringLiteral("-R")), 1);
    }
}

// Every kind with every listen choice: loopback is 127.0.0.1 here and
// "localhost" at the server (each side's own loopback), "all" is "*", and an
// IPv6 address goes in brackets, as does an IPv6 target. A proxy has no
// target; a server-side proxy has no local port.
TEST(SSHCommand, forwardingSpecForEachKindListenAndTarget)
{
    struct Row {
        Direction direction;
        const char* listen;
        const char* target;
        const char* flag;
        const char* forwarding;
    };
    const Row rows[] = {
        {Direction::forward, "", "", "-L", "127.0.0.1:15432:localhost:5432"},
        {Direction::forward, "all", "", "-L", "*:15432:localhost:5432"},
        {Direction::forward, "192.168.1.5", "", "-L", "192.168.1.5:15432:localhost:5432"},
        {Direction::forward, "fd00::5", "", "-L", "[fd00::5]:15432:localhost:5432"},
        {Direction::forward, "", "db.internal", "-L", "127.0.0.1:15432:db.internal:5432"},
        {Direction::forward, "", "10.0.0.9", "-L", "127.0.0.1:15432:10.0.0.9:5432"},
        {Direction::forward, "::1", "fd00::9", "-L", "[::1]:15432:[fd00::9]:5432"},
        {Direction::reverse, "", "", "-R", "localhost:5432:localhost:15432"},
        {Direction::reverse, "all", "", "-R", "*:5432:localhost:15432"},
        {Direction::reverse, "192.168.1.5", "", "-R", "192.168.1.5:5432:localhost:15432"},
        {Direction::reverse, "fd00::5", "", "-R", "[fd00::5]:5432:localhost:15432"},
        {Direction::reverse, "", "fd00::9", "-R", "localhost:5432:[fd00::9]:15432"},
        {Direction::reverse, "all", "printer.lan", "-R", "*:5432:printer.lan:15432"},
        {Direction::socks, "", "", "-D", "127.0.0.1:15432"},
        {Direction::socks, "all", "", "-D", "*:15432"},
        {Direction::socks, "192.168.1.5", "", "-D", "192.168.1.5:15432"},
        {Direction::socks, "fd00::5", "", "-D", "[fd00::5]:15432"},
        {Direction::socks, "", "db.internal", "-D", "127.0.0.1:15432"},
        {Direction::reverseSocks, "", "", "-R", "localhost:5432"},
        {Direction::reverseSocks, "all", "", "-R", "*:5432"},
        {Direction::reverseSocks, "192.168.1.5", "", "-R", "192.168.1.5:5432"},
        {Direction::reverseSocks, "fd00::5", "", "-R", "[fd00::5]:5432"},
        {Direction::reverseSocks, "", "db.internal", "-R", "localhost:5432"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.forwarding);
        SSHCommand::Inputs in = inputs();
        in.entry.direction = row.direction;
        in.entry.listen = QString::fromUtf8(row.listen);
        in.entry.targetHost = QString::fromUtf8(row.target);
        const QStringList args = SSHCommand::arguments(in);
        ASSERT_EQ(args.size(), 59);
        EXPECT_EQ(args.mid(55, 2), list({row.flag, row.forwarding}));
        EXPECT_EQ(args.count(QStringLiteral("-L")) + args.count(QStringLiteral("-R")) +
                      args.count(QStringLiteral("-D")),
                  1);
        EXPECT_EQ(args.mid(57), list({"--", "DB.Example.net"}));
    }
}

TEST(SSHCommand, pathsAreQuotedAsSshSplitsOptionValuesAndPercentSignsDoubled)
{
    // ssh splits an option's value into words and expands "%" tokens in the
    // paths of the agent, identity and known-hosts options, but not in the
    // first word of the host-key command. Plain paths stay as they are.
    struct Row {
        const char* path;
        const char* expanded;
        const char* command;
    };
    const Row rows[] = {
        {"/run/user/1000/Corvane-4711/x", "/run/user/1000/Corvane-4711/x",
         "/run/user/1000/Corvane-4711/x"},
        {"/tmp/a b/x", "\"/tmp/a b/x\"", "\"/tmp/a b/x\""},
        {"/tmp/100%/x", "\"/tmp/100%%/x\"", "\"/tmp/100%/x\""},
        {"/tmp/it's/x", "\"/tmp/it's/x\"", "\"/tmp/it's/x\""},
        {"/tmp/\"q\"/x", "\"/tmp/\\\"q\\\"/x\"", "\"/tmp/\\\"q\\\"/x\""},
        {"/tmp/back\\slash/x", "\"/tmp/back\\\\slash/x\"", "\"/tmp/back\\\\slash/x\""},
        {"/tmp/#1/x", "\"/tmp/#1/x\"", "\"/tmp/#1/x\""},
        {"/tmp/tab\there/x", "\"/tmp/tab\there/x\"", "\"/tmp/tab\there/x\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        SSHCommand::Inputs in = inputs();
        const QString path = QString::fromUtf8(row.path);
        in.identity = path;
        in.agent = path;
        in.knownHosts = path;
        in.hostKeyScript = path;
        const QStringList args = SSHCommand::arguments(in);
        const QString expanded = QString::fromUtf8(row.expanded);
        EXPECT_EQ(option(args, QStringLiteral("IdentityFile")), expanded);
        EXPECT_EQ(option(args, QStringLiteral("IdentityAgent")), expanded);
        EXPECT_EQ(option(args, QStringLiteral("UserKnownHostsFile")), expanded);
        EXPECT_EQ(option(args, QStringLiteral("KnownHostsCommand")),
                  QString::fromUtf8(row.command) + QStringLiteral(" %t %K"));
        EXPECT_EQ(option(args, QStringLiteral("HostName")), QStringLiteral("10.1.2.3"));
    }
}

TEST(SSHCommand, neverCarriesTheUsersConfigurationAPasswordOrTheKeyText)
{
    SSHCommand::Inputs in = inputs();
    in.proxy = QStringLiteral("'/x/hop' /bin/sh -c 'nc %h %p'");
    const QStringList args = SSHCommand::arguments(in);
    EXPECT_EQ(args.mid(0, 2), list({"-F", "/dev/null"}));
    EXPECT_EQ(args.count(QStringLiteral("-F")), 1);
    for (const QString& arg : args) {
        EXPECT_FALSE(arg.contains(QStringLiteral(".ssh/"))) << arg.toStdString();
        EXPECT_FALSE(arg.contains(QStringLiteral("Password"), Qt::CaseInsensitive))
            << arg.toStdString();
        EXPECT_FALSE(arg.contains(QStringLiteral("PRIVATE KEY"))) << arg.toStdString();
        EXPECT_FALSE(arg.contains(QStringLiteral("b3BlbnNzaC1rZXktdjE"))) << arg.toStdString();
    }
    const QStringList expectedOptionNames = list({"HostName",
                                                  "HostKeyAlias",
                                                  "BatchMode",
                                                  "IdentitiesOnly",
                                                  "IdentityAgent",
                                                  "IdentityFile",
                                                  "PreferredAuthentications",
                                                  "UserKnownHostsFile",
                                                  "GlobalKnownHostsFile",
                                                  "KnownHostsCommand",
                                                  "StrictHostKeyChecking",
                                                  "UpdateHostKeys",
                                                  "CheckHostIP",
                                                  "HashKnownHosts",
                                                  "ExitOnForwardFailure",
                                                  "ServerAliveInterval",
                                                  "ServerAliveCountMax",
                                                  "TCPKeepAlive",
                                                  "ConnectTimeout",
                                                  "ForwardAgent",
                                                  "ForwardX11",
                                                  "ControlMaster",
                                                  "ControlPath",
                                                  "ProxyCommand"});
    QStringList names;
    for (const QString& text : options(args))
        names.append(text.section(QLatin1Char('='), 0, 0));
    EXPECT_EQ(names, expectedOptionNames);
}

TEST(SSHCommand, theSameInputsGiveTheSameList)
{
    const SSHCommand::Inputs in = inputs();
    EXPECT_EQ(SSHCommand::arguments(in), SSHCommand::arguments(in));
    SSHCommand::Inputs other = in;
    other.entry.privateKey = SSHKey::generate(QStringLiteral("x@y")).pem;
    other.entry.id = QUuid::createUuid();
    // Neither the key text nor the identifier enters the list itself.
    EXPECT_EQ(SSHCommand::arguments(other), SSHCommand::arguments(in));
}

} // namespace

namespace {

// An ssh login: the user's resolved configuration in our file, their keys,
// agent and known hosts, and our supervision options on top.
TEST(SSHCommand, anSshLoginReadsTheResolvedConfigurationAndKeepsSupervisionOptions)
{
    SSHCommand::Inputs in = inputs();
    in.entry.login = Login::ssh;
    in.entry.privateKey.clear();
    in.identity.clear();
    in.known = false;
    in.loginConfig = QStringLiteral("/run/user/1000/Corvane-4711/6F1C2A34.config");
    in.route.userKnownHostsFiles = {QStringLiteral("/home/me/.ssh/known_hosts"),
                                    QStringLiteral("/home/me/.ssh/known hosts2")};
    const QStringList args = SSHCommand::arguments(in);
    EXPECT_EQ(args.mid(0, 9), list({"-F", "/run/user/1000/Corvane-4711/6F1C2A34.config", "-N", "-T",
                                    "-v", "-p", "2022", "-l", "deploy"}));
    const QStringList expected = list(
        {"HostName=10.1.2.3",
         "UserKnownHostsFile=/home/me/.local/share/Corvane/known_hosts /home/me/.ssh/known_hosts "
         "\"/home/me/.ssh/known hosts2\"",
         "KnownHostsCommand=/run/user/1000/Corvane-4711/hostkey %t %K",
         "StrictHostKeyChecking=accept-new", "UpdateHostKeys=no", "CheckHostIP=no",
         "HashKnownHosts=no", "ExitOnForwardFailure=yes", "ServerAliveInterval=3",
         "ServerAliveCountMax=2", "TCPKeepAlive=no", "ConnectTimeout=10", "ForwardAgent=no",
         "ForwardX11=no", "ControlMaster=no", "ControlPath=none"});
    EXPECT_EQ(options(args), expected);
    EXPECT_EQ(args.mid(args.size() - 4),
              list({"-L", "127.0.0.1:15432:localhost:5432", "--", "DB.Example.net"}));
    // Nothing that would take the login away from the user's setup.
    for (const QString& arg : args) {
        for (const char* word : {"BatchMode", "IdentitiesOnly", "IdentityAgent", "IdentityFile",
                                 "PreferredAuthentications", "HostKeyAlias"})
            EXPECT_FALSE(arg.startsWith(QLatin1String(word))) << arg.toStdString();
    }
}

} // namespace
