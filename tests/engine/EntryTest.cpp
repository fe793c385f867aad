/*
 * Checks the rules that an Entry and its editable form, the Draft, keep on the way from typed text
 * to a stored record. A Draft holds its ports as text; problems() names the fields that cannot be
 * saved, and entry() yields an Entry only when there are none. Whether that entry can also run is
 * a separate and stricter question, answered by isComplete(). JSON conversion has to give back an
 * equal entry and must carry records of an unknown kind through unchanged. The tests start mostly
 * from completeEntry() and change one thing at a time, so a failure points at the rule concerned.
 */
#include "engine/Entry.h"

#include "ssh/SSHKey.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <limits>

using namespace corvane;

namespace {

using Field = Draft::Field;

// The static makes one key on the first call and hands it out from then on. A new key on each call
// would make two results of completeEntry() unequal, and many comparisons here rely on their being
// equal.
QString validKey()
{
    static const QString pem = SSHKey::generate(QStringLiteral("test@host")).pem;
    return pem;
}

// Sets what a forward entry needs in order to run, plus a user, and leaves sshPort, name,
// targetHost and listen unset. The id is fixed because the JSON tests compare it as text.
Entry completeEntry()
{
    Entry e;
    e.id = QUuid::fromString(QStringLiteral("6f1c2a34-1b2c-4d5e-8f90-0123456789ab"));
    e.server = QStringLiteral("db.example.net");
    e.user = QStringLiteral("deploy");
    e.direction = Direction::forward;
    e.localPort = 8080;
    e.remotePort = 80;
    e.privateKey = validKey();
    return e;
}

struct NameCase {
    // UTF-16 literals, so that white space and letters outside ASCII reach QString unchanged.
    const char16_t* text;
    bool valid;
};

class IsNameTest : public ::testing::TestWithParam<NameCase> {};

// isName judges the text exactly as given and does not trim it, so " a" fails here although a
// Draft, which trims first, would accept the same input.
TEST_P(IsNameTest, rejectsEmptyLeadingDashAndAnyWhiteSpaceOrLineBreak)
{
    const QString text = QString::fromUtf16(GetParam().text);
    EXPECT_EQ(Entry::isName(text), GetParam().valid) << text.toStdString();
}

// A leading dash is refused because a command line would read such a name as an option. White
// space includes the Unicode kinds, such as the no-break space U+00A0 and the line separator
// U+2028, while letters outside ASCII are allowed.
INSTANTIATE_TEST_SUITE_P(
    Names, IsNameTest,
    ::testing::Values(NameCase{u"db.example.net", true}, NameCase{u"user-1", true},
                      NameCase{u"[::1]", true}, NameCase{u"héllo", true}, NameCase{u"", false},
                      NameCase{u"-oProxyCommand=x", false}, NameCase{u"a b", false},
                      NameCase{u" a", false}, NameCase{u"a\tb", false}, NameCase{u"a\n", false},
                      NameCase{u"a\u000Bb", false}, NameCase{u"a\u000Cb", false},
                      NameCase{u"a\rb", false}, NameCase{u"a\r\nb", false},
                      NameCase{u"a\u0085b", false}, NameCase{u"a\u2028b", false},
                      NameCase{u"a\u2029b", false}, NameCase{u"a\u00A0b", false},
                      NameCase{u"a\u3000b", false}, NameCase{u"a\u2009b", false},
                      NameCase{u"a\u1680b", false}, NameCase{u"a\u202Fb", false}));

// What ssh would see differently from what the row shows, or refuse itself.
struct SecurityNameCase {
    const char* name;
    const char16_t* text;
    // The expected answers for the same text as a server and as a user name. They differ for a
    // dollar sign at the end and for a backslash inside, which only user names may hold.
    bool server;
    bool user;
};

class NameSecurityTest : public ::testing::TestWithParam<SecurityNameCase> {};

// Puts the same text through the two static checks and then through a Draft, so that the form and
// the entry cannot come to disagree on what a valid name is.
TEST_P(NameSecurityTest, refusesControlBidiAndShellCharacters)
{
    const SecurityNameCase& c = GetParam();
    // A NUL would end the literal, so the NUL symbol U+2400 stands for it.
    QString text = QString::fromUtf16(c.text);
    text.replace(QChar(u'\u2400'), QChar(u'\0'));
    EXPECT_EQ(Entry::isName(text), c.server);
    EXPECT_EQ(Entry::isUserName(text), c.user);
    Draft draft;
    // The other fields stay empty; the checks below ask only about server and user, so nothing
    // else can disturb the result.
    draft.server = text;
    draft.user = text;
    EXPECT_EQ(!draft.problems().contains(Draft::Field::server), c.server);
    EXPECT_EQ(!draft.problems().contains(Draft::Field::user), c.user);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, NameSecurityTest,
    ::testing::Values(
        SecurityNameCase{"plain", u"db.example.net", true, true},
        SecurityNameCase{"nul", u"127.0.0.1\u2400-oProxyCommand=x", false, false},
        SecurityNameCase{"escape", u"db\u001b[2Jx", false, false},
        SecurityNameCase{"delete", u"db\u007f", false, false},
        SecurityNameCase{"c1", u"db\u0090", false, false},
        SecurityNameCase{"rightToLeftOverride", u"db\u202Etxt.exe", false, false},
        SecurityNameCase{"isolate", u"db\u2067x", false, false},
        SecurityNameCase{"rightToLeftMark", u"db\u200Fx", false, false},
        SecurityNameCase{"semicolon", u"db;id", false, false},
        SecurityNameCase{"backquote", u"db`id`", false, false},
        SecurityNameCase{"pipe", u"db|id", false, false},
        SecurityNameCase{"ampersand", u"db&", false, false},
        SecurityNameCase{"redirect", u"db>x", false, false},
        SecurityNameCase{"parentheses", u"$(id)", false, false},
        SecurityNameCase{"braces", u"{a,b}", false, false},
        SecurityNameCase{"quotes", u"'db'", false, false},
        SecurityNameCase{"doubleQuote", u"d\"b", false, false},
        SecurityNameCase{"dollar", u"host$", false, true},
        SecurityNameCase{"domainAccount", u"CORP\\alice", false, true},
        SecurityNameCase{"backslashAtTheEnd", u"alice\\", false, false},
        SecurityNameCase{"ipv6", u"[fe80::1%eth0]", true, true}));
// clang-format on

struct PortCase {
    const char16_t* text;
    // Absent when the text is not a number that fits into 64 bits.
    std::optional<qint64> value;
};

class PortTest : public ::testing::TestWithParam<PortCase> {};

// port() only reads the number. The range is judged by problems(), so "65536" and "-5" come back
// as values here and are refused there.
TEST_P(PortTest, readsASignedDecimalAfterTrimmingWithoutRangeCheck)
{
    EXPECT_EQ(Draft::port(QString::fromUtf16(GetParam().text)), GetParam().value)
        << QString::fromUtf16(GetParam().text).toStdString();
}

// Spaces and tabs around the number are trimmed, the wide U+3000 and U+2003 included, but a line
// break is not, so "22\n" fails. A leading zero does not mean octal: "022" is 22. Only ASCII
// digits count, and a value one beyond the 64-bit limits gives nothing instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortTest,
    ::testing::Values(PortCase{u"22", 22}, PortCase{u"  22\t", 22}, PortCase{u"+22", 22},
                      PortCase{u"022", 22}, PortCase{u"\u300022\u2003", 22}, PortCase{u"0", 0},
                      PortCase{u"-5", -5}, PortCase{u"-0", 0}, PortCase{u"65536", 65536},
                      PortCase{u"9223372036854775807", std::numeric_limits<qint64>::max()},
                      PortCase{u"-9223372036854775808", std::numeric_limits<qint64>::min()},
                      PortCase{u"9223372036854775808", std::nullopt},
                      PortCase{u"-9223372036854775809", std::nullopt}, PortCase{u"", std::nullopt},
                      PortCase{u"   ", std::nullopt}, PortCase{u"+", std::nullopt},
                      PortCase{u"++22", std::nullopt}, PortCase{u"+-22", std::nullopt},
                      PortCase{u"22 23", std::nullopt}, PortCase{u"22a", std::nullopt},
                      PortCase{u"0x16", std::nullopt}, PortCase{u"22\n", std::nullopt},
                      PortCase{u"\u0662\u0662", std::nullopt}, PortCase{u"2.0", std::nullopt}));

struct ProblemCase {
    const char* name;
    Draft draft;
    // The complete set of expected fields: one too many fails the test just as one missing does.
    QSet<Field> problems;
};

// Starts from a draft of the complete entry, so the fields a case does not touch are known to be
// free of problems.
Draft draftWith(std::function<void(Draft&)> change)
{
    Draft d(completeEntry());
    change(d);
    return d;
}

class ProblemsTest : public ::testing::TestWithParam<ProblemCase> {};

// The second check holds the two methods together: entry() must yield a value exactly when
// problems() is empty. The id has no influence on that, so a random one will do.
TEST_P(ProblemsTest, marksExactlyTheFieldsThatCannotBeSaved)
{
    const Draft& d = GetParam().draft;
    EXPECT_EQ(d.problems(), GetParam().problems);
    EXPECT_EQ(d.entry(QUuid::createUuid()).has_value(), GetParam().problems.isEmpty());
}

// Surrounding spaces are trimmed and harmless, while a line break is a problem even at the end of
// the text. The sets name every field at fault at once, not just the first one found.
INSTANTIATE_TEST_SUITE_P(
    Drafts, ProblemsTest,
    ::testing::Values(
        ProblemCase{"complete", draftWith([](Draft&) {}), {}},
        ProblemCase{"paddedServer",
                    draftWith([](Draft& d) { d.server = QStringLiteral(" \th \u2003"); }),
                    {}},
        ProblemCase{"spaceInServer",
                    draftWith([](Draft& d) { d.server = QStringLiteral("a b"); }),
                    {Field::server}},
        ProblemCase{"trailingLineBreak",
                    draftWith([](Draft& d) { d.server = QStringLiteral("host\n"); }),
                    {Field::server}},
        ProblemCase{"dashServer",
                    draftWith([](Draft& d) { d.server = QStringLiteral(" -x"); }),
                    {Field::server}},
        ProblemCase{"userLineBreak",
                    draftWith([](Draft& d) { d.user = QStringLiteral("\u2028root"); }),
                    {Field::user}},
        ProblemCase{"emptyEverything",
                    draftWith([](Draft& d) {
                        // Blank fields can be saved, so an unfinished entry can be kept;
                        // isComplete() is what later prevents it from running.
                        d.server = d.user = d.sshPort = d.localPort = d.remotePort =
                            QStringLiteral("  ");
                    }),
                    {}},
        ProblemCase{"portRange",
                    draftWith([](Draft& d) {
                        // 0 and 65536 lie just outside the range 1 to 65535. All three texts can
                        // be read as numbers, so it is the range check that refuses them.
                        d.sshPort = QStringLiteral("0");
                        d.localPort = QStringLiteral("65536");
                        d.remotePort = QStringLiteral("-1");
                    }),
                    {Field::sshPort, Field::localPort, Field::remotePort}},
        ProblemCase{"portEdges",
                    draftWith([](Draft& d) {
                        // The two ends of the range are both allowed, and "+022" reads as 22.
                        d.sshPort = QStringLiteral("1");
                        d.localPort = QStringLiteral("65535");
                        d.remotePort = QStringLiteral("+022");
                    }),
                    {}},
        ProblemCase{"portJunk",
                    draftWith([](Draft& d) {
                        // Text that is not blank but gives no number is a problem, unlike a blank
                        // field, which means no port. The twenty nines consist of digits alone but
                        // do not fit into 64 bits.
                        d.localPort = QStringLiteral("80 81");
                        d.remotePort = QStringLiteral("80a");
                        d.sshPort = QStringLiteral("99999999999999999999");
                    }),
                    {Field::sshPort, Field::localPort, Field::remotePort}},
        ProblemCase{"several",
                    draftWith([](Draft& d) {
                        // U+0085 is a line break in Unicode, so trimming leaves it in place and
                        // the server is refused.
                        d.server = QStringLiteral("a\u0085");
                        d.user = QStringLiteral("b c");
                        d.localPort = QStringLiteral("x");
                    }),
                    {Field::server, Field::user, Field::localPort}},
        ProblemCase{"targetAndListen",
                    draftWith([](Draft& d) {
                        d.name = QStringLiteral(" Orders DB ");
                        // An IPv6 target may be typed with brackets; entry() takes them off along
                        // with the spaces.
                        d.targetHost = QStringLiteral(" [fd00::5] ");
                        d.listen = QStringLiteral("192.168.1.5");
                    }),
                    {}},
        ProblemCase{"listenWords",
                    draftWith([](Draft& d) {
                        d.targetHost = QStringLiteral("db.internal");
                        // listen takes a few fixed words besides plain addresses; "loopback" is
                        // one and "all" another, while "everywhere" and "lan" are refused.
                        d.listen = QStringLiteral("loopback");
                    }),
                    {}},
        ProblemCase{"badTargetAndListen",
                    draftWith([](Draft& d) {
                        d.targetHost = QStringLiteral("db internal");
                        d.listen = QStringLiteral("everywhere");
                    }),
                    {Field::targetHost, Field::listen}},
        ProblemCase{"targetWithPortOrScope",
                    draftWith([](Draft& d) {
                        // The target is a bare host, since its port has a field of its own, and a
                        // listening address may not carry a zone such as "%eth0".
                        d.targetHost = QStringLiteral("db:5432");
                        d.listen = QStringLiteral("fe80::1%eth0");
                    }),
                    {Field::targetHost, Field::listen}},
        // Fields a kind hides hold no problem, and what they cannot keep is
        // left out of the entry.
        ProblemCase{"socksHidesTheRemotePortAndTarget",
                    draftWith([](Draft& d) {
                        // This kind uses only the local port, so the unusable remote port and
                        // target go unreported. Marking them would block saving because of fields
                        // the user cannot see.
                        d.direction = Direction::socks;
                        d.remotePort = QStringLiteral("junk");
                        d.targetHost = QStringLiteral("a b");
                    }),
                    {}},
        ProblemCase{"reverseSocksHidesTheLocalPort",
                    draftWith([](Draft& d) {
                        // Here it is the other way round: the local port is the hidden one and its
                        // 0 is ignored, while 70000 in the remote port is still reported.
                        d.direction = Direction::reverseSocks;
                        d.localPort = QStringLiteral("0");
                        d.remotePort = QStringLiteral("70000");
                    }),
                    {Field::remotePort}},
        ProblemCase{"nameWithLineBreak",
                    draftWith([](Draft& d) { d.name = QStringLiteral("a\nb"); }),
                    {Field::name}},
        // The key is not the draft's business.
        ProblemCase{
            "badKey", draftWith([](Draft& d) { d.privateKey = QStringLiteral("nope"); }), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Names lose their outer white space, the no-break space included, but keep their case. A blank
// ssh port becomes an absent one and "+08080" becomes 8080. The key is copied with its spaces and
// line break, as the draft does not judge or tidy it.
TEST(Draft, entryTrimsNamesReadsPortsAndKeepsTheKeyAsIs)
{
    Draft d;
    d.server = QStringLiteral("\u00A0 Db.Example\t");
    d.user = QStringLiteral(" deploy ");
    d.sshPort = QStringLiteral(" ");
    d.localPort = QStringLiteral("+08080");
    d.remotePort = QStringLiteral(" 80 ");
    d.direction = Direction::reverse;
    d.privateKey = QStringLiteral("  key text \n");
    const QUuid id = QUuid::createUuid();
    const auto e = d.entry(id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, id);
    EXPECT_EQ(e->server, QStringLiteral("Db.Example"));
    EXPECT_EQ(e->user, QStringLiteral("deploy"));
    EXPECT_EQ(e->sshPort, std::nullopt);
    EXPECT_EQ(e->localPort, 8080);
    EXPECT_EQ(e->remotePort, 80);
    EXPECT_EQ(e->direction, Direction::reverse);
    EXPECT_EQ(e->privateKey, QStringLiteral("  key text \n"));
}

// The names already taken are passed in, and the comparison trims and ignores case, so "  orders
// db " clashes with "Orders DB". It compares whole names, so "Orders" is no clash.
TEST(Draft, aNameAnotherEntryHasIsAProblemWhateverItsCaseAndSpaces)
{
    Draft d(completeEntry());
    d.name = QStringLiteral("  orders db ");
    const QStringList taken{QStringLiteral("Staging"), QStringLiteral("Orders DB")};
    EXPECT_EQ(d.problems(taken), QSet<Field>{Field::name});
    EXPECT_TRUE(d.problems({QStringLiteral("Orders")}).isEmpty());
    // A blank name means no name and therefore clashes with nothing; the entry gets an empty
    // string, not the three spaces.
    d.name = QStringLiteral("   ");
    EXPECT_TRUE(d.problems(taken).isEmpty());
    EXPECT_EQ(d.entry(QUuid::createUuid())->name, QString());
}

TEST(Draft, keepsTheNewFieldsTrimmedAndAnIPv6TargetWithoutBrackets)
{
    Draft d(completeEntry());
    d.name = QStringLiteral(" Orders DB ");
    d.targetHost = QStringLiteral(" [fd00::5] ");
    d.listen = QStringLiteral(" all ");
    const auto e = d.entry(QUuid::createUuid());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, QStringLiteral("Orders DB"));
    // Stored without brackets, so that the address has one form in the entry; portsLine() adds
    // them again where a port follows.
    EXPECT_EQ(e->targetHost, QStringLiteral("fd00::5"));
    EXPECT_EQ(e->listen, QStringLiteral("all"));
    d.listen = QStringLiteral("loopback");
    // "loopback" is stored as an empty string, the same as leaving the field blank. With a single
    // form for the default, two entries that mean the same also compare equal.
    EXPECT_EQ(d.entry(QUuid::createUuid())->listen, QString());
    // Turning the tidied entry into a draft and back must change nothing, or opening and saving an
    // entry would alter it.
    EXPECT_EQ(Draft(*e).entry(e->id), e);
}

// What a hidden field holds is dropped only when it is unusable: the junk port becomes absent and
// the bad target empty, while the rest of the entry is kept and can run.
TEST(Draft, leavesOutWhatAHiddenFieldCannotKeep)
{
    Draft d(completeEntry());
    d.direction = Direction::socks;
    d.remotePort = QStringLiteral("junk");
    d.targetHost = QStringLiteral("a b");
    const auto e = d.entry(QUuid::createUuid());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->remotePort, std::nullopt);
    EXPECT_EQ(e->targetHost, QString());
    EXPECT_EQ(e->localPort, 8080);
    EXPECT_TRUE(e->isComplete());
    // Switching back keeps what was valid.
    d.remotePort = QStringLiteral("5432");
    // The direction is still socks at this point. A hidden field with a valid value does go into
    // the entry, so it is there again when the user returns to a kind that shows it.
    d.targetHost = QStringLiteral("db.internal");
    EXPECT_EQ(d.entry(QUuid::createUuid())->remotePort, 5432);
    EXPECT_EQ(d.entry(QUuid::createUuid())->targetHost, QStringLiteral("db.internal"));
}

// Ports become plain decimal text and an absent port becomes an empty string, not "0", which would
// come back as a problem.
TEST(Draft, roundTripsAnEntry)
{
    Entry e = completeEntry();
    e.sshPort = 2222;
    const Draft d(e);
    EXPECT_EQ(d.sshPort, QStringLiteral("2222"));
    EXPECT_EQ(d.localPort, QStringLiteral("8080"));
    EXPECT_EQ(d.entry(e.id), e);
    e.sshPort.reset();
    e.localPort.reset();
    EXPECT_EQ(Draft(e).localPort, QString());
    EXPECT_EQ(Draft(e).entry(e.id), e);
    EXPECT_TRUE(Draft(e) == Draft(e));
    Draft changed(e);
    changed.direction = Direction::reverse;
    EXPECT_FALSE(changed == Draft(e));
}

struct CompleteCase {
    const char* name;
    // Alters one aspect of a complete entry; the key and the other fields stay valid.
    std::function<void(Entry&)> change;
    bool complete;
};

class CompleteTest : public ::testing::TestWithParam<CompleteCase> {};

// Optional values are judged too once they are set: a missing sshPort is fine, but a port of 0 or
// 70000 is not. This matters because an Entry can be read from JSON or filled in code without
// passing the checks of a Draft.
TEST_P(CompleteTest, needsServerBothPortsAndAUsableKey)
{
    Entry e = completeEntry();
    GetParam().change(e);
    EXPECT_EQ(e.isComplete(), GetParam().complete);
}

// The key has to be readable and not merely present, which is why the case with half of the key
// text fails just like the one with none.
INSTANTIATE_TEST_SUITE_P(
    Entries, CompleteTest,
    ::testing::Values(
        CompleteCase{"complete", [](Entry&) {}, true},
        CompleteCase{"noSshPortNoUser",
                     [](Entry& e) {
                         // The ssh port and the user may both be missing at once.
                         e.sshPort.reset();
                         e.user.clear();
                     },
                     true},
        CompleteCase{"emptyServer", [](Entry& e) { e.server.clear(); }, false},
        CompleteCase{"badServer", [](Entry& e) { e.server = QStringLiteral("a b"); }, false},
        CompleteCase{"badUser", [](Entry& e) { e.user = QStringLiteral("-u"); }, false},
        CompleteCase{"noLocalPort", [](Entry& e) { e.localPort.reset(); }, false},
        CompleteCase{"noRemotePort", [](Entry& e) { e.remotePort.reset(); }, false},
        CompleteCase{"zeroPort", [](Entry& e) { e.localPort = 0; }, false},
        CompleteCase{"bigPort", [](Entry& e) { e.remotePort = 65536; }, false},
        CompleteCase{"sshPortZero", [](Entry& e) { e.sshPort = 0; }, false},
        CompleteCase{"sshPortTooBig", [](Entry& e) { e.sshPort = 70000; }, false},
        CompleteCase{"sshPortHighest", [](Entry& e) { e.sshPort = 65535; }, true},
        CompleteCase{"userWithShellCharacter", [](Entry& e) { e.user = QStringLiteral("a;b"); },
                     false},
        CompleteCase{"serverWithNul",
                     [](Entry& e) {
                         // Joining in the NUL as a QChar places it at index 9 of an 11-character
                         // string, so a check that stopped at the first NUL would see only a valid
                         // address.
                         e.server =
                             QStringLiteral("127.0.0.1") + QChar(u'\0') + QStringLiteral("x");
                     },
                     false},
        CompleteCase{"socksWithoutRemotePort",
                     [](Entry& e) {
                         // A socks entry has no fixed target, so only the local port is needed;
                         // the next case shows that this one really is required.
                         e.direction = Direction::socks;
                         e.remotePort.reset();
                     },
                     true},
        CompleteCase{"socksWithoutLocalPort",
                     [](Entry& e) {
                         e.direction = Direction::socks;
                         e.localPort.reset();
                     },
                     false},
        CompleteCase{"reverseSocksWithoutLocalPort",
                     [](Entry& e) {
                         // For reverseSocks the needs are swapped: the remote port is required and
                         // the local one may be missing.
                         e.direction = Direction::reverseSocks;
                         e.localPort.reset();
                     },
                     true},
        CompleteCase{"reverseSocksWithoutRemotePort",
                     [](Entry& e) {
                         e.direction = Direction::reverseSocks;
                         e.remotePort.reset();
                     },
                     false},
        CompleteCase{"targetAndListen",
                     [](Entry& e) {
                         // An entry holds an IPv6 target without brackets, as a draft stores it.
                         e.targetHost = QStringLiteral("::1");
                         e.listen = QStringLiteral("all");
                         e.name = QStringLiteral("Orders DB");
                     },
                     true},
        CompleteCase{"badTarget", [](Entry& e) { e.targetHost = QStringLiteral("-oProxy"); },
                     false},
        CompleteCase{"badListen", [](Entry& e) { e.listen = QStringLiteral("lan"); }, false},
        CompleteCase{"noKey", [](Entry& e) { e.privateKey.clear(); }, false},
        CompleteCase{"brokenKey",
                     [](Entry& e) { e.privateKey = e.privateKey.left(e.privateKey.size() / 2); },
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PortsLineCase {
    const char* name;
    Direction direction;
    // Plain ASCII, read as Latin-1; an empty string stands for a field that is not set.
    const char* target;
    const char* listen;
    const char16_t* line;
};

class PortsLineTest : public ::testing::TestWithParam<PortsLineCase> {};

// The two ports differ in each case, so the line also shows which side each number was put on.
TEST_P(PortsLineTest, readsPerKindWithTheTargetAndTheListeningAddress)
{
    Entry e;
    e.direction = GetParam().direction;
    e.localPort = 15432;
    e.remotePort = 5432;
    e.targetHost = QString::fromLatin1(GetParam().target);
    e.listen = QString::fromLatin1(GetParam().listen);
    EXPECT_EQ(e.portsLine(), QString::fromUtf16(GetParam().line));
}

// The listening address goes before the port that listens: the local one for forward and socks,
// the remote one for reverse and reverseSocks. An empty address is left out and "all" appears as
// "*". The target goes before the opposite port, so forward with "fd00::5" and "all" reads
// "*:15432", the arrow, then "[fd00::5]:5432". The socks kinds show one port only and ignore a
// target.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PortsLineTest,
    ::testing::Values(
        PortsLineCase{"forward", Direction::forward, "", "", u"15432 \u2192 5432"},
        PortsLineCase{"forwardTarget", Direction::forward, "db.internal", "",
                      u"15432 \u2192 db.internal:5432"},
        PortsLineCase{"forwardAll", Direction::forward, "fd00::5", "all",
                      u"*:15432 \u2192 [fd00::5]:5432"},
        PortsLineCase{"reverseTarget", Direction::reverse, "printer.lan", "",
                      u"printer.lan:15432 \u2190 5432"},
        PortsLineCase{"reverseAddress", Direction::reverse, "", "10.0.0.7",
                      u"15432 \u2190 10.0.0.7:5432"},
        PortsLineCase{"socks", Direction::socks, "ignored", "", u"SOCKS 15432"},
        PortsLineCase{"socksAddress", Direction::socks, "", "::1", u"SOCKS [::1]:15432"},
        PortsLineCase{"reverseSocks", Direction::reverseSocks, "", "all", u"SOCKS \u2190 *:5432"}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent port appears as a long dash on its own side of the arrow, so an unfinished entry still
// shows its direction.
TEST(Entry, portsLineShowsArrowsAndDashes)
{
    Entry e;
    e.localPort = 8080;
    e.remotePort = 80;
    EXPECT_EQ(e.portsLine(), QStringLiteral("8080 \u2192 80"));
    e.direction = Direction::reverse;
    e.localPort = 22;
    e.remotePort.reset();
    EXPECT_EQ(e.portsLine(), QStringLiteral("22 \u2190 \u2014"));
    e.localPort.reset();
    EXPECT_EQ(e.portsLine(), QStringLiteral("\u2014 \u2190 \u2014"));
    e.direction = Direction::forward;
    EXPECT_EQ(e.portsLine(), QStringLiteral("\u2014 \u2192 \u2014"));
}

// Text that is not valid JSON gives an empty object instead of an error, so a typing mistake in a
// test's text shows up only in what the test then finds missing.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(EntryJson, writesAbsentPortsWithoutKeysAndReadsBack)
{
    Entry e = completeEntry();
    e.localPort.reset();
    const QJsonObject o = e.toJson();
    // The id is written in lower case and without the braces that QUuid::toString() adds by
    // default.
    EXPECT_EQ(o.value(QStringLiteral("id")).toString(),
              QStringLiteral("6f1c2a34-1b2c-4d5e-8f90-0123456789ab"));
    // An absent port leaves its key out altogether; neither null nor 0 is written in its place.
    EXPECT_FALSE(o.contains(QStringLiteral("sshPort")));
    EXPECT_FALSE(o.contains(QStringLiteral("localPort")));
    EXPECT_EQ(o.value(QStringLiteral("remotePort")).toInt(), 80);
    EXPECT_EQ(o.value(QStringLiteral("direction")).toString(), QStringLiteral("forward"));
    EXPECT_EQ(Entry::fromJson(o), e);
    e.direction = Direction::reverse;
    e.sshPort = 2222;
    // Reading back is compared on whole entries, so a field that was written but not read again
    // would be noticed.
    EXPECT_EQ(Entry::fromJson(e.toJson()), e);
    EXPECT_EQ(Entry::listFromJson(Entry::listToJson({e, completeEntry()})),
              (QList<Entry>{e, completeEntry()}));
}

// An unknown key is dropped as long as direction and login are known ones; the whole record is
// kept only when one of those two is unknown. The upper-case id reads as the same id.
TEST(EntryJson, readsNullPortsAsAbsentAndIgnoresUnknownKeys)
{
    const auto e = Entry::fromJson(parse(R"({"id":"6F1C2A34-1B2C-4D5E-8F90-0123456789AB",
        "server":"h","sshPort":null,"user":"","direction":"reverse","localPort":0,
        "remotePort":null,"privateKey":"k","colour":"blue"})"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, QUuid::fromString(QStringLiteral("6f1c2a34-1b2c-4d5e-8f90-0123456789ab")));
    EXPECT_EQ(e->sshPort, std::nullopt);
    EXPECT_EQ(e->localPort, 0); // ranges are not checked when reading
    EXPECT_EQ(e->remotePort, std::nullopt);
    EXPECT_EQ(e->direction, Direction::reverse);
    // Writing tidies the record: the null port and the unknown "colour" are both gone.
    const QJsonObject written = e->toJson();
    EXPECT_FALSE(written.contains(QStringLiteral("remotePort")));
    EXPECT_FALSE(written.contains(QStringLiteral("colour")));
}

// The comparison is on bytes, not on parsed values. It works because QJsonObject keeps its keys in
// sorted order, and the line breaks of the key text are replaced by the two characters backslash
// and n, as JSON writes them.
TEST(EntryJson, writesTheNewFieldsOnlyWhenSetAndReadsThemBack)
{
    Entry e = completeEntry();
    // Unset, the record is exactly what earlier versions wrote.
    EXPECT_EQ(QJsonDocument(e.toJson()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"direction":"forward","id":"6f1c2a34-1b2c-4d5e-8f90-0123456789ab",)"
                         R"("localPort":8080,"privateKey":")") +
                  validKey().toUtf8().replace("\n", "\\n") +
                  QByteArray(R"(","remotePort":80,"server":"db.example.net","user":"deploy"})"));
    e.name = QStringLiteral("Orders DB");
    e.targetHost = QStringLiteral("db.internal");
    e.listen = QStringLiteral("all");
    // The target is written although a socks entry does not use it, so changing the direction and
    // back loses nothing.
    e.direction = Direction::socks;
    const QJsonObject o = e.toJson();
    EXPECT_EQ(o.value(QStringLiteral("name")).toString(), QStringLiteral("Orders DB"));
    EXPECT_EQ(o.value(QStringLiteral("targetHost")).toString(), QStringLiteral("db.internal"));
    EXPECT_EQ(o.value(QStringLiteral("listen")).toString(), QStringLiteral("all"));
    EXPECT_EQ(o.value(QStringLiteral("direction")).toString(), QStringLiteral("socks"));
    EXPECT_EQ(Entry::fromJson(o), e);
    e.direction = Direction::reverseSocks;
    EXPECT_EQ(Entry::fromJson(e.toJson()), e);

    // The word "loopback" in a record is read as the empty default, the same form a Draft
    // produces, so both ways lead to equal entries.
    QJsonObject loopback = completeEntry().toJson();
    loopback.insert(QStringLiteral("listen"), QStringLiteral("loopback"));
    EXPECT_EQ(Entry::fromJson(loopback), completeEntry());
}

// An entry with an unknown direction holds on to its whole JSON object and writes that back, so
// fields such as "socketPath" survive. The name and server are still read so that it can be
// listed. This record has no "privateKey", which would make a record of a known kind fail to read.
TEST(EntryJson, aRecordOfAnUnknownKindIsKeptWholeAndNeverRuns)
{
    const QJsonObject newer = parse(R"({"id":"6f1c2a34-1b2c-4d5e-8f90-0123456789ac",
        "server":"edge","user":"u","direction":"unixSocket","name":"Docker",
        "socketPath":"/run/docker.sock","login":"ssh","localPort":2375})");
    const auto e = Entry::fromJson(newer);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isForeign());
    EXPECT_FALSE(e->isComplete());
    EXPECT_EQ(e->title(), QStringLiteral("Docker"));
    EXPECT_EQ(e->server, QStringLiteral("edge"));
    EXPECT_EQ(e->toJson(), newer);
    // One record of an unknown kind does not spoil the list: its neighbours are read as usual, and
    // writing the list gives back both records in their order.
    const auto list = Entry::listFromJson(QJsonArray{completeEntry().toJson(), newer});
    ASSERT_TRUE(list);
    EXPECT_EQ(Entry::listToJson(*list), (QJsonArray{completeEntry().toJson(), newer}));
    // A draft of it cannot turn it into a runnable entry by accident.
    EXPECT_FALSE(Draft(*e).entry(e->id).value_or(Entry{}).isComplete());
}

// Each parameter is a small JSON object of changes, laid over a record that reads without error.
class BadEntryJson : public ::testing::TestWithParam<const char*> {};

// Starts from the JSON of a complete entry and applies the changes key by key, so the one altered
// field is the only possible cause of the failure.
TEST_P(BadEntryJson, failsToRead)
{
    QJsonObject o = completeEntry().toJson();
    const QJsonObject change = parse(GetParam());
    for (auto it = change.begin(); it != change.end(); ++it) {
        // Removing a key needs a marker of its own because null is itself a value to test. For
        // null, numbers and arrays toString() gives an empty string, so they never match the
        // marker and are inserted as they are.
        if (it.value().toString() == QLatin1String("<remove>"))
            o.remove(it.key());
        else
            o.insert(it.key(), it.value());
    }
    EXPECT_FALSE(Entry::fromJson(o).has_value()) << GetParam();
    // A single unreadable record makes the whole list fail instead of being skipped, so a list
    // that loads is never silently short of an entry.
    EXPECT_FALSE(Entry::listFromJson(QJsonArray{completeEntry().toJson(), o}).has_value());
}

// Covers missing required keys and values of the wrong type; a port must be a whole number, so
// "8080" as text and 22.5 both fail. A direction or login that is not a string is an error, in
// contrast to an unknown string, which keeps the record. Null is allowed for ports but not for the
// text fields listed here.
INSTANTIATE_TEST_SUITE_P(Documents, BadEntryJson,
                         ::testing::Values(R"({"id":"<remove>"})", R"({"server":"<remove>"})",
                                           R"({"user":"<remove>"})", R"({"direction":"<remove>"})",
                                           R"({"privateKey":"<remove>"})", R"({"direction":5})",
                                           R"({"name":7})", R"({"targetHost":null})",
                                           R"({"listen":["all"]})", R"({"id":"not-a-uuid"})",
                                           R"({"id":42})", R"({"server":null})", R"({"user":7})",
                                           R"({"localPort":"8080"})", R"({"sshPort":22.5})",
                                           R"({"remotePort":true})", R"({"privateKey":["k"]})",
                                           R"({"login":1})", R"({"login":null})"));

// An ssh login is written as "login":"ssh" with an empty key and needs no
// key to run; a key login writes no field, and a record without one is a key
// login. A login this version does not know keeps the record whole.
TEST(EntryJson, theLoginIsWrittenOnlyForAnSshLoginAndAnUnknownOneIsKeptWhole)
{
    Entry own = completeEntry();
    own.login = Login::ssh;
    own.privateKey.clear();
    own.server = QStringLiteral("bastion-alias");
    const QJsonObject o = own.toJson();
    EXPECT_EQ(o.value(QStringLiteral("login")).toString(), QStringLiteral("ssh"));
    EXPECT_EQ(o.value(QStringLiteral("privateKey")).toString(), QString());
    // Without the login in the record this would come back as a key login with no key, and the
    // comparison would fail.
    EXPECT_EQ(Entry::fromJson(o), own);
    EXPECT_TRUE(own.isComplete());
    EXPECT_FALSE(completeEntry().toJson().contains(QStringLiteral("login")));

    QJsonObject keyed = completeEntry().toJson();
    // Writing the word out is accepted when reading and gives the same entry as leaving the field
    // away.
    keyed.insert(QStringLiteral("login"), QStringLiteral("key"));
    EXPECT_EQ(Entry::fromJson(keyed), completeEntry());
    // A key login still needs its key.
    Entry keyless = completeEntry();
    keyless.privateKey.clear();
    EXPECT_FALSE(keyless.isComplete());

    QJsonObject newer = own.toJson();
    // The direction is still a known one, so the unknown login alone is enough to make the entry
    // foreign.
    newer.insert(QStringLiteral("login"), QStringLiteral("fido"));
    const auto foreign = Entry::fromJson(newer);
    ASSERT_TRUE(foreign);
    EXPECT_TRUE(foreign->isForeign());
    EXPECT_FALSE(foreign->isComplete());
    EXPECT_EQ(foreign->toJson(), newer);
}

// A draft keeps the key it had while the login is switched, and the entry
// it makes holds one only for a key login.
TEST(Draft, anSshLoginDropsTheKeyOnlyFromTheEntryItMakes)
{
    Draft d(completeEntry());
    d.login = Login::ssh;
    // entry() empties the key in the entry it returns and leaves the draft alone. A user who tries
    // the ssh login and then switches back therefore gets an entry equal to the first one, key
    // included.
    const auto own = d.entry(completeEntry().id);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->login, Login::ssh);
    EXPECT_TRUE(own->privateKey.isEmpty());
    EXPECT_EQ(d.privateKey, validKey());
    d.login = Login::key;
    EXPECT_EQ(d.entry(completeEntry().id), completeEntry());
    // A draft made from a stored ssh entry has to take over its login, or opening and saving the
    // entry would turn it into a key login without a key.
    EXPECT_EQ(Draft(*own).login, Login::ssh);
}

// An object or an array with a number in it gives no list, while an empty array gives an empty
// one. The caller can thus tell having no entries from a document that could not be read.
TEST(EntryJson, aDocumentThatIsNotAnArrayOfEntriesFails)
{
    EXPECT_FALSE(Entry::listFromJson(QJsonObject()).has_value());
    EXPECT_FALSE(Entry::listFromJson(QJsonArray{1}).has_value());
    EXPECT_EQ(Entry::listFromJson(QJsonArray()), QList<Entry>());
}

} // namespace
