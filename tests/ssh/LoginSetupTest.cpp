// What an ssh login takes from the user's setup: paths expanded as ssh
// expands them, files looked for on a real disk, the agent by ssh's rules,
// and ssh's own list of default keys as the real /usr/bin/ssh -G gives it.
#include "ssh/LoginSetup.h"

#include "support/IsolatedHome.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <gtest/gtest.h>

namespace corvane {
// Checks how LoginSetup turns a Route and a Context into key files, certificates and an agent. The
// fixture keeps a small file tree inside the isolated home and answers variable lookups from a
// hash, so cases depend on neither the machine's keys nor its environment. The table tests change
// the shared route and variables in place, call LoginSetup::expand or LoginSetup::of, and compare
// the result. The last test instead asks the installed ssh for its default keys and holds
// isDefaultKey to them. PrintTo shows a File as its name and presence when gtest reports a
// mismatch.
static void PrintTo(const LoginSetup::File& f, std::ostream* os)
{
    *os << f.named.toStdString() << " "
        << (f.presence == LoginSetup::Presence::found     ? "found"
            : f.presence == LoginSetup::Presence::missing ? "missing"
                                                          : "unknown");
}
} // namespace corvane

using namespace corvane;
using corvane::test::HomeTest;
using Presence = LoginSetup::Presence;
using File = LoginSetup::File;
using From = LoginSetup::Agent::From;

namespace {

// gtest builds a new fixture for each test, so changes to route, context or variables do not leak
// between tests, but they do carry over between the cases of one table.
class LoginSetupTest : public HomeTest {
protected:
    void SetUp() override
    {
        // "~" and %d expand to the home directory below this root, so a lookup there finds just
        // what the test itself has made.
        root = home.root() + QStringLiteral("/fs");
        QDir().mkpath(root + QStringLiteral("/home/.ssh"));
        context.home = root + QStringLiteral("/home");
        context.localUser = QStringLiteral("alice");
        // Fixed values instead of the running account's, so that k_%u_%i gives k_alice_1234 on any
        // machine.
        context.uid = 1234;
        context.server = QStringLiteral("db");
        // Captures the fixture and not a copy of the hash, so names a test adds or replaces later
        // are seen at the next lookup.
        context.variable = [this](const QString& name) -> std::optional<QString> {
            // value() alone would return an empty string for an absent name too, and ${UNSET},
            // which must fail, would look like ${EMPTY}, which expands to nothing.
            if (!variables.contains(name))
                return std::nullopt;
            return variables.value(name);
        };
        // Differs from the server "db", so that %h and %n give different text and a mix-up of the
        // two shows.
        route.hostname = QStringLiteral("db.internal");
        route.user = QStringLiteral("deploy");
        route.port = 2200;
    }

    // Makes an empty file at `path` below the test's root.
    QString touch(const QString& path)
    {
        const QString full = root + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions
        // that return void, and this one returns the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << full.toStdString();
        return full;
    }

    // Has no slash at its end; touch relies on paths that begin with one.
    QString root;
    LoginSetup::Context context;
    Route route;
    QHash<QString, QString> variables;
};

TEST_F(LoginSetupTest, pathsExpandAsSshExpandsThem)
{
    // Gives %j its value. The longest case reads, in order, db.internal, deploy, 2200, db,
    // db.internal and hop; %k is the host name there because no alias is set yet.
    route.proxyJump = QStringLiteral("hop");
    variables.insert(QStringLiteral("KEYS"), QStringLiteral("/vault"));
    variables.insert(QStringLiteral("EMPTY"), QString());
    const QString h = root + QStringLiteral("/home");
    // nullopt means the path as a whole could not be worked out: no half-expanded text comes back
    // for the parts that were known.
    const struct {
        const char* path;
        std::optional<QString> expanded;
    } cases[] = {
        {"~/.ssh/id_work", h + QStringLiteral("/.ssh/id_work")},
        {"~", h},
        {"%d/k_%u_%i", h + QStringLiteral("/k_alice_1234")},
        {"/k/%h_%r_%p_%n_%k_%j", QStringLiteral("/k/db.internal_deploy_2200_db_db.internal_hop")},
        {"/k/100%%", QStringLiteral("/k/100%")},
        {"${KEYS}/id", QStringLiteral("/vault/id")},
        {"/k${EMPTY}/id", QStringLiteral("/k/id")},
        // What cannot be known here.
        {"~bob/.ssh/id", std::nullopt},
        {"/k/%l", std::nullopt},
        {"/k/%C", std::nullopt},
        {"/k/%", std::nullopt},
        {"${UNSET}/id", std::nullopt},
        {"${KEYS", std::nullopt},
        {"relative/id", std::nullopt},
        // "~" only leads.
        {"/k/~/id", QStringLiteral("/k/~/id")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LoginSetup::expand(QString::fromLatin1(c.path), route, context), c.expanded);
    }
    // The host key alias stands in for %k when there is one.
    route.hostKeyAlias = QStringLiteral("alias");
    // The same %k gave db.internal in the table above, so the alias must win over the host name.
    EXPECT_EQ(LoginSetup::expand(QStringLiteral("/k/%k"), route, context),
              QStringLiteral("/k/alias"));
}

TEST_F(LoginSetupTest, keysOnDiskTheMissingOnesTheConfigurationNamedAndTheCertificatesBeside)
{
    // Of the four default names in the first case just this one exists, so the other three must
    // drop out of the result without a "missing" entry.
    touch(QStringLiteral("/home/.ssh/id_ed25519"));
    touch(QStringLiteral("/home/.ssh/id_ed25519-cert.pub"));
    touch(QStringLiteral("/keys/work"));
    // Its name is not a key's name with "-cert.pub" added, so it can turn up only when the route
    // names it.
    touch(QStringLiteral("/keys/ca-signed.pub"));
    const QString keys = root + QStringLiteral("/keys");
    // The expected files keep the spelling the route used, not the expanded path. In the case with
    // three certificates, "%d/.ssh/id_ed25519-cert.pub" and the one beside "~/.ssh/id_ed25519" are
    // the same file, so it is listed once, as the configuration wrote it.
    const struct {
        const char* name;
        QStringList identities;
        QStringList certificates;
        QList<File> expectedKeys;
        QList<File> expectedCertificates;
    } cases[] = {
        {"ssh's defaults: only those on disk",
         {QStringLiteral("~/.ssh/id_rsa"), QStringLiteral("~/.ssh/id_ecdsa"),
          QStringLiteral("~/.ssh/id_ed25519"), QStringLiteral("~/.ssh/id_dsa")},
         {},
         {{QStringLiteral("~/.ssh/id_ed25519"), Presence::found}},
         {{QStringLiteral("~/.ssh/id_ed25519-cert.pub"), Presence::found}}},
        {"named by the configuration: a missing one is told",
         {keys + QStringLiteral("/work"), keys + QStringLiteral("/typo")},
         {},
         {{keys + QStringLiteral("/work"), Presence::found},
          {keys + QStringLiteral("/typo"), Presence::missing}},
         {}},
        {"a default named by a path of its own is not a default",
         {root + QStringLiteral("/home/.ssh/id_rsa")},
         {},
         {{root + QStringLiteral("/home/.ssh/id_rsa"), Presence::missing}},
         {}},
        {"configured certificates, found or not, then the one beside a key, once",
         {QStringLiteral("~/.ssh/id_ed25519")},
         {keys + QStringLiteral("/ca-signed.pub"), keys + QStringLiteral("/gone-cert.pub"),
          QStringLiteral("%d/.ssh/id_ed25519-cert.pub")},
         {{QStringLiteral("~/.ssh/id_ed25519"), Presence::found}},
         {{keys + QStringLiteral("/ca-signed.pub"), Presence::found},
          {keys + QStringLiteral("/gone-cert.pub"), Presence::missing},
          {QStringLiteral("%d/.ssh/id_ed25519-cert.pub"), Presence::found}}},
        {"a path that cannot be worked out stays, unjudged",
         {QStringLiteral("~/.ssh/%l_key")},
         {},
         {{QStringLiteral("~/.ssh/%l_key"), Presence::unknown}},
         {}},
        {"nothing named", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists are set on each turn, empty ones too, so that no case inherits files from the
        // one before.
        route.identityFiles = c.identities;
        route.certificateFiles = c.certificates;
        const LoginSetup setup = LoginSetup::of(route, context);
        // QList compares element by element, so the order of the files is checked as well.
        EXPECT_EQ(setup.keys, c.expectedKeys);
        EXPECT_EQ(setup.certificates, c.expectedCertificates);
    }
}

TEST_F(LoginSetupTest, theAgentByWhatTheConfigurationSaysAndTheEnvironment)
{
    // Empty plain files take the place of sockets: "found" here says that the path exists, not
    // that an agent answers on it.
    const QString socket = touch(QStringLiteral("/run/agent.sock"));
    const QString other = touch(QStringLiteral("/run/other.sock"));
    // The first and the last case have the same empty identityAgent and the same SSH_AUTH_SOCK.
    // Only the "identityagent none" line in the resolved text tells them apart, and it must turn
    // the agent off.
    const struct {
        const char* name;
        QString identityAgent;
        QString resolved;
        QHash<QString, QString> variables;
        LoginSetup::Agent expected;
    } cases[] = {
        {"none named: SSH_AUTH_SOCK",
         {},
         {},
         {{QStringLiteral("SSH_AUTH_SOCK"), socket}},
         {From::variable, socket, QStringLiteral("SSH_AUTH_SOCK"), Presence::found}},
        {"none named, none set",
         {},
         {},
         {},
         {From::variable, {}, QStringLiteral("SSH_AUTH_SOCK"), Presence::missing}},
        {"SSH_AUTH_SOCK by name",
         QStringLiteral("SSH_AUTH_SOCK"),
         {},
         {{QStringLiteral("SSH_AUTH_SOCK"), socket}},
         {From::variable, socket, QStringLiteral("SSH_AUTH_SOCK"), Presence::found}},
        {"another variable",
         QStringLiteral("$OTHER_AGENT"),
         {},
         {{QStringLiteral("SSH_AUTH_SOCK"), socket}, {QStringLiteral("OTHER_AGENT"), other}},
         {From::variable, other, QStringLiteral("OTHER_AGENT"), Presence::found}},
        {"another variable in braces, not set",
         QStringLiteral("${OTHER_AGENT}"),
         {},
         {{QStringLiteral("SSH_AUTH_SOCK"), socket}},
         {From::variable, {}, QStringLiteral("OTHER_AGENT"), Presence::missing}},
        {"a socket of the configuration's",
         other,
         {},
         {{QStringLiteral("SSH_AUTH_SOCK"), socket}},
         {From::configuration, other, {}, Presence::found}},
        {"a socket that is not there",
         root + QStringLiteral("/run/gone.sock"),
         {},
         {},
         {From::configuration, root + QStringLiteral("/run/gone.sock"), {}, Presence::missing}},
        {"turned off, which the route keeps as nothing",
         {},
         QStringLiteral("user deploy\nidentityagent none\nport 22\n"),
         {{QStringLiteral("SSH_AUTH_SOCK"), socket}},
         {From::off, {}, {}, Presence::unknown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        route.identityAgent = c.identityAgent;
        route.resolved = c.resolved;
        // Replaces the whole hash, so a variable set for an earlier case counts as unset again.
        variables = c.variables;
        const LoginSetup::Agent agent = LoginSetup::of(route, context).agent;
        // Compared field by field, so that a failure says which part of the agent is wrong.
        EXPECT_EQ(agent.from, c.expected.from);
        EXPECT_EQ(agent.socket, c.expected.socket);
        EXPECT_EQ(agent.variable, c.expected.variable);
        EXPECT_EQ(agent.presence, c.expected.presence);
    }
}

// The real ssh names its default keys for a host the configuration says
// nothing about; each must count as a default here, or a user without those
// files would be shown a list of keys they never had.
TEST_F(LoginSetupTest, theRealSshsDefaultKeysCountAsDefaults)
{
    const QString config = home.root() + QStringLiteral("/empty_config");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Gives neither port nor user, since just the key list matters here.
    const SSHConfig::Resolved resolved =
        SSHConfig::resolveBlocking({QStringLiteral("plain.example"), std::nullopt, {}}, config);
    ASSERT_TRUE(std::holds_alternative<Route>(resolved));
    const QStringList named = std::get<Route>(resolved).identityFiles;
    // An empty list would let the loop below pass without having checked a single key.
    ASSERT_FALSE(named.isEmpty());
    for (const QString& n : named)
        EXPECT_TRUE(LoginSetup::isDefaultKey(n)) << n.toStdString();
    // Guards the other direction: an isDefaultKey that said yes to everything would pass the loop
    // above.
    EXPECT_FALSE(LoginSetup::isDefaultKey(QStringLiteral("~/.ssh/id_work")));
}

} // namespace
