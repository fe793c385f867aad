// The line Corvane gives for the server's authorized_keys, installed in a real
// sshd and tried with the real ssh: the entry's one tunnel works, and nothing
// else the key might be used for does.
#include "ssh/SSHKey.h"
#include "ssh/WireFormat.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"
#include "support/Programs.h"
#include "support/SshServer.h"
#include "support/Waiting.h"
#include "support/WebServer.h"

#include <QFile>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString kSsh = QStringLiteral("/usr/bin/ssh");

// Ports a case may use: the echo behind the tunnel, a second echo nobody
// permitted, a free local port, two free server-side ports, and an echo on
// 127.0.0.2 (a host only the server is meant to reach).
struct Ports {
    int echo = 0;
    int otherEcho = 0;
    int local = 0;
    int remote = 0;
    int otherRemote = 0;
    int farEcho = 0;
};

const QString kFarHost = QStringLiteral("127.0.0.2");

class AuthorizedLine : public HomeTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<SshServer>(home.root() + QStringLiteral("/sshd"));
        ASSERT_TRUE(server->start()) << server->log().toStdString();
        key = SSHKey::generate(QStringLiteral("tunnel@corvane"));
        keyFile = writeKey(QStringLiteral("tunnel_key"), key.pem);
        ports = {echo.port(), otherEcho.port(), freePort(), freePort(), freePort(), farEcho.port()};
        marker = home.root() + QStringLiteral("/pwned");
    }

    QString writeKey(const QString& name, const QString& pem)
    {
        const QString path = home.root() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pem.toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    // ssh with only the given key, no configuration, agent or known hosts.
    QStringList sshArguments(const QString& identity, const QStringList& options,
                             const QStringList& command = {}) const
    {
        QStringList args{QStringLiteral("-F"), QStringLiteral("/dev/null"),
                         QStringLiteral("-i"), identity,
                         QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
                         QStringLiteral("-o"), QStringLiteral("IdentityAgent=none"),
                         QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                         QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
                         QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
                         QStringLiteral("-o"), QStringLiteral("LogLevel=INFO"),
                         QStringLiteral("-p"), QString::number(server->port())};
        args += options;
        args << server->user() + QStringLiteral("@127.0.0.1");
        if (!command.isEmpty())
            args << QStringLiteral("--") << command;
        return args;
    }

    Ran runSsh(const QString& identity, const QStringList& options, const QStringList& command,
               const QByteArray& input = {}) const
    {
        return runProgram(kSsh, sshArguments(identity, options, command), input);
    }

    // The remote command line that would leave the marker file behind.
    QString leaveMarker() const { return QStringLiteral("echo pwned > ") + marker; }

    EchoServer echo;
    EchoServer otherEcho;
    EchoServer farEcho{false, 0, kFarHost.toStdString()};
    std::unique_ptr<SshServer> server;
    SSHKey key;
    QString keyFile;
    Ports ports;
    QString marker;
};

// A tunnel as Corvane runs it (-N -T, giving up when a forwarding is refused).
class Tunnel {
public:
    explicit Tunnel(const QStringList& arguments)
    {
        m_process.setProgram(kSsh);
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~Tunnel() { stop(); }

    // Waits until `port` takes connections or ssh has ended.
    void settle(int port)
    {
        EXPECT_TRUE(waitFor([&] {
            return TcpClient(port).connected() || m_process.state() == QProcess::NotRunning;
        })) << "ssh neither forwarded nor ended";
    }

    bool running() const { return m_process.state() != QProcess::NotRunning; }

    // Everything ssh said, once it is stopped.
    QString stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(10000);
            }
        }
        m_said += QString::fromUtf8(m_process.readAllStandardError());
        return m_said;
    }

private:
    QProcess m_process;
    QString m_said;
};

QStringList tunnelOptions(const QString& flag, const QString& spec)
{
    return {QStringLiteral("-N"),
            QStringLiteral("-T"),
            QStringLiteral("-o"),
            QStringLiteral("ExitOnForwardFailure=yes"),
            flag,
            spec};
}

struct Ask {
    QString flag; // -L, -R or -D
    QString spec;
    int talkTo; // the port that carries data when the forwarding works
    // A SOCKS proxy listens at talkTo: curl asks it for a page on 127.0.0.2.
    bool proxy = false;
};

struct TunnelCase {
    const char* name;
    Direction key;
    std::function<Ask(const Ports&)> ask;
    bool carries;
    // The key's target host; empty is localhost.
    QString target = QString();
};

void PrintTo(const TunnelCase& c, std::ostream* out)
{
    *out << c.name;
}

class AuthorizedTunnel : public AuthorizedLine, public ::testing::WithParamInterface<TunnelCase> {};

QString portText(int port)
{
    return QString::number(port);
}

TEST_P(AuthorizedTunnel, carriesOnlyTheEntrysOwnForwarding)
{
    const TunnelCase& c = GetParam();
    // A forward entry's remote port is the service behind the tunnel; a
    // reverse kind's is where the server listens; a proxy has none.
    const int service = c.target.isEmpty() ? ports.echo : ports.farEcho;
    const int remotePort = c.key == Direction::forward ? service
                           : c.key == Direction::socks ? 0
                                                       : ports.remote;
    server->authorize({key.authorizedKeysLine(SSHKey::Tunnel{c.key, remotePort, c.target, {}})});
    const Ask ask = c.ask(ports);
    std::unique_ptr<WebServer> web;
    if (ask.proxy) {
        web = std::make_unique<WebServer>(home.root() + QStringLiteral("/web"), kFarHost);
        ASSERT_TRUE(web->start()) << web->log().toStdString();
        web->put(QStringLiteral("page"), "through the proxy and back\n");
    }

    Tunnel tunnel(sshArguments(keyFile, tunnelOptions(ask.flag, ask.spec)));
    tunnel.settle(ask.talkTo);
    const std::string text =
        ask.proxy ? "through the proxy and back\n" : "through the tunnel and back\n";
    const std::string got =
        ask.proxy
            ? fetchThroughSocks(ask.talkTo, web->url(QStringLiteral("page"))).out.toStdString()
            : TcpClient(ask.talkTo).roundTrip(text);
    const bool stillRunning = tunnel.running();
    const QString said = tunnel.stop();

    if (c.carries) {
        EXPECT_EQ(got, text) << said.toStdString();
        EXPECT_TRUE(stillRunning);
        return;
    }
    EXPECT_EQ(got, std::string()) << said.toStdString();
    if (ask.flag != QLatin1String("-R")) {
        // ssh listens locally, but the server turns down the channel (or,
        // for the placeholder it permits, cannot connect it).
        EXPECT_TRUE(stillRunning);
        EXPECT_TRUE(said.contains(QLatin1String("open failed"))) << said.toStdString();
    } else {
        EXPECT_FALSE(stillRunning);
        EXPECT_TRUE(said.contains(QLatin1String("remote port forwarding failed")))
            << said.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forwardings, AuthorizedTunnel,
    ::testing::Values(
        TunnelCase{"forwardTunnel", Direction::forward,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-L"),
                                  QStringLiteral("127.0.0.1:") + portText(p.local) +
                                      QStringLiteral(":localhost:") + portText(p.echo),
                                  p.local};
                   },
                   true},
        TunnelCase{"forwardKeyOpensAnotherTarget", Direction::forward,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-L"),
                                  QStringLiteral("127.0.0.1:") + portText(p.local) +
                                      QStringLiteral(":localhost:") + portText(p.otherEcho),
                                  p.local};
                   },
                   false},
        TunnelCase{"forwardKeyOpensItsPortUnderAnotherName", Direction::forward,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-L"),
                                  QStringLiteral("127.0.0.1:") + portText(p.local) +
                                      QStringLiteral(":127.0.0.1:") + portText(p.echo),
                                  p.local};
                   },
                   false},
        TunnelCase{"forwardKeyListens", Direction::forward,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-R"),
                                  QStringLiteral("localhost:") + portText(p.remote) +
                                      QStringLiteral(":localhost:") + portText(p.echo),
                                  p.remote};
                   },
                   false},
        // The placeholder entry itself, in both cases.
        TunnelCase{"forwardKeyListensOnThePlaceholder", Direction::forward,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-R"),
                                  QStringLiteral("NONE:1:localhost:") + portText(p.echo), 1};
                   },
                   false},
        TunnelCase{"forwardKeyListensOnThePlaceholderLowercased", Direction::forward,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-R"),
                                  QStringLiteral("none:1:localhost:") + portText(p.echo), 1};
                   },
                   false},
        TunnelCase{"reverseTunnel", Direction::reverse,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-R"),
                                  QStringLiteral("localhost:") + portText(p.remote) +
                                      QStringLiteral(":localhost:") + portText(p.echo),
                                  p.remote};
                   },
                   true},
        TunnelCase{"reverseKeyListensOnAnotherPort", Direction::reverse,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-R"),
                                  QStringLiteral("localhost:") + portText(p.otherRemote) +
                                      QStringLiteral(":localhost:") + portText(p.echo),
                                  p.otherRemote};
                   },
                   false},
        TunnelCase{"reverseKeyListensOnEveryAddress", Direction::reverse,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-R"),
                                  QStringLiteral("*:") + portText(p.remote) +
                                      QStringLiteral(":localhost:") + portText(p.echo),
                                  p.remote};
                   },
                   false},
        TunnelCase{"reverseKeyOpens", Direction::reverse,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-L"),
                                  QStringLiteral("127.0.0.1:") + portText(p.local) +
                                      QStringLiteral(":localhost:") + portText(p.echo),
                                  p.local};
                   },
                   false},
        TunnelCase{"reverseKeyOpensThePlaceholder", Direction::reverse,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-L"),
                                  QStringLiteral("127.0.0.1:") + portText(p.local) +
                                      QStringLiteral(":255.255.255.255:1"),
                                  p.local};
                   },
                   false},
        // A forward entry whose target is a host behind the server.
        TunnelCase{"forwardToATargetHost", Direction::forward,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-L"),
                                  QStringLiteral("127.0.0.1:") + portText(p.local) + u':' +
                                      kFarHost + u':' + portText(p.farEcho),
                                  p.local};
                   },
                   true, kFarHost},
        TunnelCase{"targetHostKeyOpensItsPortOnLocalhost", Direction::forward,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-L"),
                                  QStringLiteral("127.0.0.1:") + portText(p.local) +
                                      QStringLiteral(":localhost:") + portText(p.farEcho),
                                  p.local};
                   },
                   false, kFarHost},
        // A proxy's key opens whatever its user asks for, and listens nowhere.
        TunnelCase{"socksTunnel", Direction::socks,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-D"),
                                  QStringLiteral("127.0.0.1:") + portText(p.local), p.local, true};
                   },
                   true},
        TunnelCase{"socksKeyOpensAnyTarget", Direction::socks,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-L"),
                                  QStringLiteral("127.0.0.1:") + portText(p.local) +
                                      QStringLiteral(":localhost:") + portText(p.otherEcho),
                                  p.local};
                   },
                   true},
        TunnelCase{"socksKeyListens", Direction::socks,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-R"),
                                  QStringLiteral("localhost:") + portText(p.remote) +
                                      QStringLiteral(":localhost:") + portText(p.echo),
                                  p.remote};
                   },
                   false},
        TunnelCase{"socksKeyListensAsAProxy", Direction::socks,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-R"),
                                  QStringLiteral("localhost:") + portText(p.remote), p.remote,
                                  true};
                   },
                   false},
        // A proxy at the server's end whose connections leave from here.
        TunnelCase{"reverseSocksTunnel", Direction::reverseSocks,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-R"),
                                  QStringLiteral("localhost:") + portText(p.remote), p.remote,
                                  true};
                   },
                   true},
        TunnelCase{"reverseSocksKeyListensOnAnotherPort", Direction::reverseSocks,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-R"),
                                  QStringLiteral("localhost:") + portText(p.otherRemote),
                                  p.otherRemote, true};
                   },
                   false},
        TunnelCase{"reverseSocksKeyOpens", Direction::reverseSocks,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-L"),
                                  QStringLiteral("127.0.0.1:") + portText(p.local) +
                                      QStringLiteral(":localhost:") + portText(p.echo),
                                  p.local};
                   },
                   false},
        TunnelCase{"reverseSocksKeyProxiesHere", Direction::reverseSocks,
                   [](const Ports& p) {
                       return Ask{QStringLiteral("-D"),
                                  QStringLiteral("127.0.0.1:") + portText(p.local), p.local, true};
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

struct SessionCase {
    const char* name;
    QStringList options;
    bool asCommand;        // the marker line as the command, else typed into a shell
    int status;            // 1 from the forced command; ssh's 255 when the terminal is refused
    const char* complaint; // what ssh says about it, if anything
};

class AuthorizedSession : public AuthorizedLine,
                          public ::testing::WithParamInterface<std::tuple<SessionCase, Direction>> {
};

TEST_P(AuthorizedSession, runsNothingButTheForcedCommand)
{
    const auto& [c, direction] = GetParam();
    const QStringList command =
        c.asCommand ? QStringList{leaveMarker() + QStringLiteral("; id; tty")} : QStringList{};
    const QByteArray typed =
        c.asCommand ? QByteArray() : (leaveMarker() + QStringLiteral("; id\nexit 0\n")).toUtf8();

    // With the bare public line the same run does leave the marker.
    server->authorize({key.publicLine()});
    const Ran open = runSsh(keyFile, c.options, command, typed);
    ASSERT_TRUE(QFile::exists(marker)) << open.err.constData();
    ASSERT_TRUE(QFile::remove(marker));

    server->authorize({key.authorizedKeysLine(direction, ports.echo)});
    const Ran ran = runSsh(keyFile, c.options, command, typed);
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(ran.out.contains("uid=")) << ran.out.constData();
    EXPECT_FALSE(ran.out.contains("/dev/")) << ran.out.constData();
    // The key got in (no "Permission denied"), and ran nothing of its own.
    EXPECT_EQ(ran.status, c.status) << ran.err.constData();
    EXPECT_FALSE(ran.err.contains("Permission denied")) << ran.err.constData();
    EXPECT_TRUE(ran.err.contains(c.complaint)) << ran.err.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, AuthorizedSession,
    ::testing::Combine(::testing::Values(SessionCase{"command", {}, true, 1, ""},
                                         SessionCase{"commandWithTerminal",
                                                     {QStringLiteral("-tt")},
                                                     true,
                                                     255,
                                                     "PTY allocation request failed"},
                                         SessionCase{"shell", {QStringLiteral("-T")}, false, 1, ""},
                                         SessionCase{"shellWithTerminal",
                                                     {QStringLiteral("-tt")},
                                                     false,
                                                     255,
                                                     "PTY allocation request failed"}),
                       ::testing::ValuesIn(allDirections())),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + '_' +
               directionText(std::get<1>(info.param)).toStdString() + "Key";
    });

TEST_F(AuthorizedLine, aPastedKeysCommentCannotAuthorizeAnotherKey)
{
    // ssh-keygen writes a comment with a line break as given; the second
    // line names a key someone else holds.
    const QString otherFile = home.root() + QStringLiteral("/other_key");
    makeKeyFile(otherFile, QStringLiteral("other@elsewhere"));
    const QString otherLine = readText(otherFile + QStringLiteral(".pub")).trimmed();
    const QString pastedFile = home.root() + QStringLiteral("/pasted_key");
    const SSHKey pasted =
        SSHKey::parse(makeKeyFile(pastedFile, QStringLiteral("me@box\n") + otherLine));
    ASSERT_TRUE(
        readText(pastedFile + QStringLiteral(".pub")).contains(QLatin1Char('\n') + otherLine));

    // Were the other key's line to reach the file, its command would run.
    server->authorize({pasted.publicLine().section(QLatin1Char(' '), 0, 1), otherLine});
    const Ran open = runSsh(otherFile, {}, {leaveMarker()});
    ASSERT_TRUE(QFile::exists(marker)) << open.err.constData();
    ASSERT_TRUE(QFile::remove(marker));

    for (const Direction direction : allDirections()) {
        const QString line = pasted.authorizedKeysLine(direction, ports.echo);
        EXPECT_FALSE(line.contains(QLatin1Char('\n')));
        server->authorize(line.split(QLatin1Char('\n')));
        const Ran other = runSsh(otherFile, {}, {leaveMarker()});
        EXPECT_EQ(other.status, 255) << other.err.constData();
        EXPECT_TRUE(other.err.contains("Permission denied")) << other.err.constData();
        EXPECT_FALSE(QFile::exists(marker));
        // The pasted key itself is let in, held to its forced command.
        const Ran own = runSsh(pastedFile, {}, {leaveMarker()});
        EXPECT_EQ(own.status, 1) << own.err.constData();
        EXPECT_FALSE(QFile::exists(marker));
    }
}

// The parts of an OpenSSH private key that a crafted one changes.
struct KeyPieces {
    QByteArray blob;
    QString type; // as the private section names it
    QList<QByteArray> fields;
    QString comment;
};

const QByteArray kMagic = QByteArrayLiteral("openssh-key-v1\0");

KeyPieces piecesOf(const QString& pem)
{
    QByteArray base64;
    for (const QString& line : pem.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("-----")))
            base64 += line.trimmed().toLatin1();
    }
    WireReader container(QByteArray::fromBase64(base64));
    container.take(quint64(kMagic.size()));
    container.string(); // cipher
    container.string(); // kdf
    container.skipField();
    container.uint32();
    KeyPieces p;
    p.blob = container.field();
    WireReader section(container.field());
    section.uint32();
    section.uint32();
    p.type = section.string();
    p.fields = {section.field(), section.field()};
    p.comment = section.string();
    return p;
}

QString armoured(const KeyPieces& p)
{
    WireWriter section;
    section.uint32(0x5eed).uint32(0x5eed).string(p.type);
    for (const QByteArray& field : p.fields)
        section.bytes(field);
    section.string(p.comment);
    QByteArray sectionBytes = section.data();
    for (char pad = 1; sectionBytes.size() % 8 != 0; ++pad)
        sectionBytes.append(pad);
    const QByteArray base64 = WireWriter()
                                  .raw(kMagic)
                                  .string(QStringLiteral("none"))
                                  .string(QStringLiteral("none"))
                                  .bytes({})
                                  .uint32(1)
                                  .bytes(p.blob)
                                  .bytes(sectionBytes)
                                  .data()
                                  .toBase64();
    QString pem = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    for (qsizetype i = 0; i < base64.size(); i += 70)
        pem += QString::fromLatin1(base64.mid(i, 70)) + QLatin1Char('\n');
    return pem + QStringLiteral("-----END OPENSSH PRIVATE KEY-----\n");
}

// An Ed25519 blob's key under another type name.
QByteArray blobNamed(const QString& type, const QByteArray& blob)
{
    WireReader reader(blob);
    reader.skipField();
    return WireWriter().string(type).bytes(reader.field()).data();
}

// ECDSA names have three private fields where Ed25519 has two.
void asEcdsa(KeyPieces& p, const QString& type)
{
    p.type = type;
    p.fields.append(QByteArray(32, 'x'));
}

struct CraftedKey {
    const char* name;
    // Changes a real key's pieces; `other` is the public line of a key
    // someone else holds.
    std::function<void(KeyPieces&, const QString& other)> craft;
    std::optional<SSHKey::Failure::Case> refused;
    const char* kind = "";
    // Whether the type text, written as it is, would let the other key in.
    bool smuggles = false;
};

void PrintTo(const CraftedKey& c, std::ostream* out)
{
    *out << c.name;
}

class CraftedKeyLine : public AuthorizedLine, public ::testing::WithParamInterface<CraftedKey> {};

// A pasted key is made from a real one (its blob and private fields stay
// usable by ssh) with the type text crafted. Refused or not, sshd never lets
// in anything but the entry's own forwarding.
TEST_P(CraftedKeyLine, authorizesNothingButTheEntrysForwarding)
{
    const CraftedKey& c = GetParam();
    const QString otherFile = home.root() + QStringLiteral("/other_key");
    makeKeyFile(otherFile, QStringLiteral("other@elsewhere"));
    const QString otherLine = readText(otherFile + QStringLiteral(".pub")).trimmed();
    KeyPieces pieces = piecesOf(key.pem);
    ASSERT_EQ(pieces.blob, key.publicBlob);
    c.craft(pieces, otherLine);

    if (c.smuggles) {
        // Were the type to start the line as written, the other key's command would run.
        const QString written =
            pieces.type + QLatin1Char(' ') + QString::fromLatin1(pieces.blob.toBase64());
        server->authorize(written.split(QLatin1Char('\n')));
        const Ran open = runSsh(otherFile, {}, {leaveMarker()});
        ASSERT_TRUE(QFile::exists(marker)) << open.err.constData();
        ASSERT_TRUE(QFile::remove(marker));
    }

    std::optional<SSHKey> pasted;
    std::optional<SSHKey::Failure> failure;
    try {
        pasted = SSHKey::parse(armoured(pieces));
    } catch (const SSHKey::Failure& refusal) {
        failure = refusal;
    }
    if (c.refused) {
        EXPECT_TRUE(failure) << "accepted as " << pasted->publicLine().toStdString();
        if (failure) {
            EXPECT_EQ(failure->which(), *c.refused);
            EXPECT_EQ(failure->kind(), QLatin1String(c.kind));
        }
    } else {
        ASSERT_FALSE(failure) << failure->description().toStdString();
        EXPECT_EQ(pasted->publicBlob, key.publicBlob);
    }
    if (!pasted)
        return;

    // Whatever line came out, as the user would paste it into authorized_keys.
    for (const Direction direction : {Direction::forward, Direction::reverse}) {
        SCOPED_TRACE(direction == Direction::forward ? "forward" : "reverse");
        const QString line = pasted->authorizedKeysLine(direction, ports.echo);
        EXPECT_FALSE(line.contains(QLatin1Char('\n')));
        server->authorize(line.split(QLatin1Char('\n')));
        const Ran other = runSsh(otherFile, {}, {leaveMarker()});
        EXPECT_EQ(other.status, 255) << other.err.constData();
        EXPECT_TRUE(other.err.contains("Permission denied")) << other.err.constData();
        const Ran own = runSsh(keyFile, {}, {leaveMarker()});
        EXPECT_NE(own.status, 0) << own.err.constData();
        EXPECT_FALSE(QFile::exists(marker));
        if (c.refused || direction == Direction::reverse)
            continue;
        // The one thing the line allows still works.
        Tunnel tunnel(sshArguments(
            keyFile, tunnelOptions(QStringLiteral("-L"),
                                   QStringLiteral("127.0.0.1:") + portText(ports.local) +
                                       QStringLiteral(":localhost:") + portText(ports.echo))));
        tunnel.settle(ports.local);
        const std::string text = "through the tunnel and back\n";
        EXPECT_EQ(TcpClient(ports.local).roundTrip(text), text) << tunnel.stop().toStdString();
    }
}

using Refused = SSHKey::Failure::Case;

INSTANTIATE_TEST_SUITE_P(
    Types, CraftedKeyLine,
    ::testing::Values(
        CraftedKey{"asMade", [](KeyPieces&, const QString&) {}, std::nullopt},
        CraftedKey{"typeWithALineBreak",
                   [](KeyPieces& p, const QString& other) {
                       asEcdsa(p, QStringLiteral("ecdsa-sha2-\n") + other + QStringLiteral("\n#"));
                   },
                   Refused::damaged, "", true},
        CraftedKey{"typeWithALineBreakInTheBlob",
                   [](KeyPieces& p, const QString& other) {
                       p.blob = blobNamed(
                           QStringLiteral("ssh-ed25519\n") + other + QStringLiteral("\n#"), p.blob);
                   },
                   Refused::damaged},
        CraftedKey{
            "typeOtherThanTheBlobs",
            [](KeyPieces& p, const QString&) { asEcdsa(p, QStringLiteral("ecdsa-sha2-nistp256")); },
            Refused::damaged},
        CraftedKey{"unknownType",
                   [](KeyPieces& p, const QString&) {
                       asEcdsa(p, QStringLiteral("ecdsa-sha2-nistp999"));
                       p.blob = blobNamed(p.type, p.blob);
                   },
                   Refused::unsupported, "ecdsa-sha2-nistp999"},
        CraftedKey{"overLongType",
                   [](KeyPieces& p, const QString&) {
                       asEcdsa(p, QStringLiteral("ecdsa-sha2-nistp256") + QString(4000, u'a'));
                       p.blob = blobNamed(p.type, p.blob);
                   },
                   Refused::damaged}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
