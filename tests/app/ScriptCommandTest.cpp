/*
 * Feeds command lines, split at spaces, to ScriptCommand::parse and checks which half of the
 * returned variant comes back: a ScriptCommand for a line that can be carried out, a Phrase for a
 * refused one. Refusals are compared by their full English sentence, so rewording a message fails
 * here. Accepted lines are checked by the fields they set, and the add forms also go through
 * request() and fromRequest(), the round trip a command makes to the running copy.
 */
#include "app/ScriptCommand.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// There is no quoting as in a shell, so an argument in these tests cannot contain a space.
// SkipEmptyParts keeps repeated spaces from turning into empty arguments.
QStringList words(const char* line)
{
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

// A bare std::get would throw on a refusal and hide its sentence. ADD_FAILURE records it and,
// unlike the ASSERT macros, may stand in a function that returns a value; the caller then goes on
// with a default command.
ScriptCommand accepted(const std::variant<ScriptCommand, Phrase>& parsed, const char* line)
{
    if (const Phrase* refused = std::get_if<Phrase>(&parsed)) {
        ADD_FAILURE() << line << ": refused with " << refused->english().toStdString();
        return {};
    }
    return std::get<ScriptCommand>(parsed);
}

struct Refusal {
    const char* line;
    const char* said;
};

TEST(ScriptCommandTest, RefusesWrongUsageWithTheSentenceThatExplainsIt)
{
    // Some rows pin how a value is read: the -1 after --timeout is taken as its value, not as an
    // option, and inf is refused although many number parsers accept it. 1:a:b:2 has one colon too
    // many, and 1:[fd00::5:2 never closes its bracket.
    const Refusal cases[] = {
        {"list db", "corvane list takes no entries."},
        {"list --all", "--all is not an option of corvane list."},
        {"list --json=yes", "--json=yes is not an option of corvane list."},
        {"status --timeout 3", "--timeout is not an option of corvane status."},
        {"connect", "corvane connect needs an entry: its name or id."},
        {"disconnect db --all", "Name entries or give --all, not both."},
        {"wait", "corvane wait needs an entry: its name or id."},
        {"wait db --timeout", "--timeout needs a value."},
        {"wait db --timeout soon", "soon is not a number of seconds."},
        {"wait db --timeout -1", "-1 is not a number of seconds."},
        {"wait db --timeout inf", "inf is not a number of seconds."},
        {"show a b", "corvane show takes one entry."},
        {"remove", "corvane remove needs an entry: its name or id."},
        {"key-line a b", "corvane key-line takes one entry."},
        {"add --server h --socks 1", "corvane add needs --name."},
        {"add --name x --socks 1", "corvane add needs --server."},
        {"add --name x --server h",
         "Give one of --forward, --reverse, --socks and --reverse-socks."},
        {"add --name x --server h --socks 1 --forward 1:2",
         "Give one of --forward, --reverse, --socks and --reverse-socks."},
        {"add --name x --server h --forward 8080",
         "8080 does not have the form LOCAL:[TARGET:]REMOTE."},
        {"add --name x --server h --forward 1:a:b:2",
         "1:a:b:2 does not have the form LOCAL:[TARGET:]REMOTE."},
        {"add --name x --server h --reverse 1:[fd00::5:2",
         "1:[fd00::5:2 does not have the form REMOTE:[TARGET:]LOCAL."},
        {"add --name x --server h --forward :2",
         ":2 does not have the form LOCAL:[TARGET:]REMOTE."},
        {"add --name x --server h --socks 1 --login key", "--login takes ssh."},
        {"add --name x --server h --socks 1 --new-key --login ssh",
         "Give only one of --key-file, --new-key and --login ssh."},
        {"add --name x --server h --socks 1 stray", "corvane add takes no entries."},
        {"nonsense", "nonsense is not a command of corvane."},
    };
    for (const Refusal& c : cases) {
        const auto parsed = ScriptCommand::parse(words(c.line));
        // Has to be an ASSERT, since the std::get below throws if the line was accepted. It ends
        // the test at that row, while a wrong sentence lets the remaining rows run.
        ASSERT_TRUE(std::holds_alternative<Phrase>(parsed)) << c.line;
        EXPECT_EQ(std::get<Phrase>(parsed).english().toStdString(), c.said) << c.line;
    }
}

TEST(ScriptCommandTest, ReadsEntriesAndOptionsInAnyOrder)
{
    // After the bare -- a word counts as an entry even if it starts with dashes, so --odd-name is
    // not refused as an unknown option.
    const char* line = "status --json db -- --odd-name";
    const ScriptCommand status = accepted(ScriptCommand::parse(words(line)), line);
    EXPECT_EQ(status.verb, ScriptCommand::Verb::status);
    EXPECT_TRUE(status.json);
    EXPECT_EQ(status.entries, (QStringList{QStringLiteral("db"), QStringLiteral("--odd-name")}));

    line = "wait --timeout=2.5 a b";
    const ScriptCommand wait = accepted(ScriptCommand::parse(words(line)), line);
    EXPECT_EQ(wait.timeoutSeconds, 2.5);
    EXPECT_EQ(wait.entries.size(), 2);

    line = "connect --all";
    EXPECT_TRUE(accepted(ScriptCommand::parse(words(line)), line).all);
}

struct Added {
    const char* line;
    Direction direction;
    const char* localPort;
    const char* remotePort;
    const char* targetHost;
};

// Ports are typed listening side first, so their meaning turns with the direction: --forward
// 8080:80 gives localPort 8080 and remotePort 80, but --reverse 8022:22 gives remotePort 8022 and
// localPort 22. Brackets keep an IPv6 target's colons apart from the separators and stay in
// targetHost.
TEST(ScriptCommandTest, PutsEachKindsPortsWhereTheWindowHasThem)
{
    const Added cases[] = {
        {"--forward 8080:80", Direction::forward, "8080", "80", ""},
        {"--forward 15432:db.internal:5432", Direction::forward, "15432", "5432", "db.internal"},
        {"--forward 8080:[fd00::5]:80", Direction::forward, "8080", "80", "[fd00::5]"},
        {"--reverse 8022:22", Direction::reverse, "22", "8022", ""},
        {"--reverse 8022:[fd00::5]:22", Direction::reverse, "22", "8022", "[fd00::5]"},
        {"--socks 1080", Direction::socks, "1080", "", ""},
        {"--reverse-socks 1080", Direction::reverseSocks, "", "1080", ""},
    };
    for (const Added& c : cases) {
        const QStringList arguments =
            words("add --name x --server h") + QString::fromUtf8(c.line).split(u' ');
        const ScriptCommand added = accepted(ScriptCommand::parse(arguments), c.line);
        EXPECT_EQ(added.draft.direction, c.direction) << c.line;
        EXPECT_EQ(added.draft.localPort, QString::fromUtf8(c.localPort)) << c.line;
        EXPECT_EQ(added.draft.remotePort, QString::fromUtf8(c.remotePort)) << c.line;
        EXPECT_EQ(added.draft.targetHost, QString::fromUtf8(c.targetHost)) << c.line;
        // What goes to the running copy comes back the same.
        EXPECT_EQ(ScriptCommand::fromRequest(added.request()), added) << c.line;
    }
}

// --login ssh changes both the key source and the draft's login; --key-file changes the source
// alone and leaves Login::key.
TEST(ScriptCommandTest, TheKeyComesFromOneSource)
{
    const char* base = "add --name x --server h --socks 1";
    const struct {
        const char* extra;
        ScriptCommand::Key key;
        Login login;
    } cases[] = {
        {"", ScriptCommand::Key::fresh, Login::key},
        {"--new-key", ScriptCommand::Key::fresh, Login::key},
        {"--key-file /k", ScriptCommand::Key::file, Login::key},
        {"--login ssh", ScriptCommand::Key::ssh, Login::ssh},
    };
    for (const auto& c : cases) {
        const QStringList arguments = words(base) + words(c.extra);
        const ScriptCommand added = accepted(ScriptCommand::parse(arguments), c.extra);
        EXPECT_EQ(added.key, c.key) << c.extra;
        EXPECT_EQ(added.draft.login, c.login) << c.extra;
        EXPECT_EQ(ScriptCommand::fromRequest(added.request())->key, c.key) << c.extra;
    }
}

TEST(ScriptCommandTest, RefusesARequestItDoesNotKnow)
{
    // The first request has an unknown command, the second a known one whose entry is a number.
    // One bad entry refuses the whole request instead of being dropped from it.
    EXPECT_FALSE(ScriptCommand::fromRequest({{QStringLiteral("command"), QStringLiteral("rm")}}));
    EXPECT_FALSE(ScriptCommand::fromRequest({{QStringLiteral("command"), QStringLiteral("status")},
                                             {QStringLiteral("entries"), QJsonArray{1}}}));
}

} // namespace
} // namespace corvane
