/*
 * Checks how tunnel states combine into one colour, how they compare and how they are labelled,
 * and how a remembered host key is turned into a fingerprint. Small builder functions supply fixed
 * sample states, and tables of rows feed them to parameterised tests, which read their row through
 * GetParam(). The label tests switch a language setting that outlives a single test, so they check
 * it on entry and put it back. Fingerprints are compared with fixed texts, with a digest computed
 * here, and with the output of a real ssh-keygen run in a temporary directory.
 */
#include "engine/TunnelState.h"

#include "language/Language.h"
#include "support/Programs.h"
#include "support/QtPrinters.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unordered_set>

using namespace corvane;
using namespace corvane::test;

namespace {

using Case = TunnelState::Case;

// The keygen tests assert that this path exists, so a machine without it reports failures, not
// skipped tests.
const QString kKeygen = QStringLiteral("/usr/bin/ssh-keygen");

// Gives colours a readable form in failure messages. Green leaves the switch and reaches the last
// return, so every path returns a string.
const char* colourName(StateColour colour)
{
    switch (colour) {
    case StateColour::grey:
        return "grey";
    case StateColour::red:
        return "red";
    case StateColour::amber:
        return "amber";
    case StateColour::green:
        break;
    }
    return "green";
}

// The date is fixed, so two calls with the same hour and minute give equal values and at(10, 0)
// differs from at(10, 1) by the minute alone.
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2024, 5, 14), QTime(hour, minute));
}

Phrase reason(const QString& key)
{
    return Phrase::piece(key);
}

// The algorithm is the same whatever the text, so keys built here differ only in their base64
// part.
HostKey someKey(const QString& base64)
{
    return {QStringLiteral("ssh-ed25519"), base64};
}

// The baseline for the inequality rows: attempt 2, 10:00, "dropped". Those rows spell out the same
// call with one argument altered, so changing a value here means changing them too.
TunnelState reconnectingState()
{
    return TunnelState::reconnecting(2, at(10, 0), reason(QStringLiteral("dropped")));
}

TunnelState failedState(const std::optional<HostKeyChange>& change = std::nullopt)
{
    return TunnelState::failed(reason(QStringLiteral("refused")), change);
}

// The first argument is fingerprint text and is stored as given; the second is base64 key text,
// which someKey() wraps into a key.
HostKeyChange change(const QString& remembered, const QString& presented)
{
    return {remembered, someKey(presented)};
}

// ---- the combined colour --------------------------------------------------

struct ColourCase {
    // Also becomes the end of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    QList<TunnelState> states;
    StateColour colour;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ColourCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << c.name;
}

class ColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourTest, leavesOutOffThenRedBeatsAmberBeatsGreen)
{
    EXPECT_STREQ(colourName(colourOf(GetParam().states)), colourName(GetParam().colour));
}

// Rows vary the order as well as the mix: a failure gives red both before a connecting state and
// after a reconnecting one. Off states don't count, so off, connected, off is green, but a list
// with nothing except off states is grey, like the empty list.
INSTANTIATE_TEST_SUITE_P(
    States, ColourTest,
    ::testing::Values(
        ColourCase{"none", {}, StateColour::grey},
        ColourCase{"oneOff", {TunnelState::off()}, StateColour::grey},
        ColourCase{"allOff", {TunnelState::off(), TunnelState::off()}, StateColour::grey},
        ColourCase{"oneConnected", {TunnelState::connected()}, StateColour::green},
        ColourCase{"connectedAndOff",
                   {TunnelState::off(), TunnelState::connected(), TunnelState::off()},
                   StateColour::green},
        ColourCase{"onlyConnected",
                   {TunnelState::connected(), TunnelState::connected(), TunnelState::connected()},
                   StateColour::green},
        ColourCase{"oneFailedAmongConnected",
                   {TunnelState::connected(), TunnelState::connected(), failedState(),
                    TunnelState::connected()},
                   StateColour::red},
        ColourCase{"failedAlone", {failedState()}, StateColour::red},
        ColourCase{"failedWithOff", {TunnelState::off(), failedState()}, StateColour::red},
        ColourCase{
            "failedBeforeConnecting", {failedState(), TunnelState::connecting()}, StateColour::red},
        ColourCase{
            "failedAfterReconnecting", {reconnectingState(), failedState()}, StateColour::red},
        ColourCase{"connectedWithOneReconnecting",
                   {TunnelState::connected(), reconnectingState(), TunnelState::connected()},
                   StateColour::amber},
        ColourCase{"connectedWithOneConnecting",
                   {TunnelState::connecting(), TunnelState::connected()},
                   StateColour::amber},
        ColourCase{"connectingAndOff",
                   {TunnelState::off(), TunnelState::connecting()},
                   StateColour::amber},
        ColourCase{"onlyReconnecting", {reconnectingState()}, StateColour::amber}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST(StateColourTest, fourDistinctHashableValues)
{
    // Red is listed twice, so five entries must shrink to four. A smaller set would mean that two
    // colours share a value.
    const std::unordered_set<StateColour> set = {StateColour::grey, StateColour::red,
                                                 StateColour::amber, StateColour::green,
                                                 StateColour::red};
    EXPECT_EQ(set.size(), 4u);
}

// ---- equality -------------------------------------------------------------

TEST(TunnelStateTest, aNewStateIsOff)
{
    EXPECT_TRUE(TunnelState{}.is(Case::off));
    EXPECT_EQ(TunnelState{}, TunnelState::off());
}

TEST(TunnelStateTest, eachCaseEqualsOnlyItself)
{
    const QList<TunnelState> states = {TunnelState::off(), TunnelState::connecting(),
                                       TunnelState::connected(), reconnectingState(),
                                       failedState()};
    for (qsizetype i = 0; i < states.size(); ++i) {
        for (qsizetype j = 0; j < states.size(); ++j) {
            // The copy makes the i == j comparison run between two separate objects, so equality
            // can't pass merely by comparing addresses.
            const TunnelState copy = states.at(j);
            EXPECT_EQ(states.at(i) == copy, i == j) << i << " vs " << j;
        }
    }
}

// Both states are the same case and differ in one payload value, so a row fails if equality
// overlooks that value.
struct UnequalCase {
    const char* name;
    TunnelState a;
    TunnelState b;
};

void PrintTo(const UnequalCase& c, std::ostream* os)
{
    *os << c.name;
}

class PayloadTest : public ::testing::TestWithParam<UnequalCase> {};

TEST_P(PayloadTest, aDifferentPayloadValueMakesStatesUnequal)
{
    EXPECT_FALSE(GetParam().a == GetParam().b);
    // Comparing both ways round catches an equality that looks at only one side's payload.
    EXPECT_FALSE(GetParam().b == GetParam().a);
    // Guards against an equality that is false for everything, which would satisfy the two checks
    // above.
    EXPECT_TRUE(GetParam().a == TunnelState(GetParam().a));
}

// The saidReason row keeps the text "dropped" and changes only how the phrase is built. The
// hostKeyPresence row sets no host key change against one whose remembered text is "none", so the
// two must not be confused.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadTest,
    ::testing::Values(
        UnequalCase{"attempt", reconnectingState(),
                    TunnelState::reconnecting(3, at(10, 0), reason(QStringLiteral("dropped")))},
        UnequalCase{"at", reconnectingState(),
                    TunnelState::reconnecting(2, at(10, 1), reason(QStringLiteral("dropped")))},
        UnequalCase{"reconnectReason", reconnectingState(),
                    TunnelState::reconnecting(2, at(10, 0), reason(QStringLiteral("refused")))},
        UnequalCase{
            "saidReason", reconnectingState(),
            TunnelState::reconnecting(2, at(10, 0), Phrase::said(QStringLiteral("dropped")))},
        UnequalCase{"failedReason", failedState(),
                    TunnelState::failed(reason(QStringLiteral("dropped")))},
        UnequalCase{"hostKeyPresence", failedState(),
                    failedState(change(QStringLiteral("none"), QStringLiteral("AAAA")))},
        UnequalCase{"remembered",
                    failedState(change(QStringLiteral("none"), QStringLiteral("AAAA"))),
                    failedState(change(QStringLiteral("?"), QStringLiteral("AAAA")))},
        UnequalCase{"presented",
                    failedState(change(QStringLiteral("none"), QStringLiteral("AAAA"))),
                    failedState(change(QStringLiteral("none"), QStringLiteral("BBBB")))}),
    [](const ::testing::TestParamInfo<UnequalCase>& info) { return std::string(info.param.name); });

TEST(TunnelStateTest, equalPayloadsMakeEqualStates)
{
    EXPECT_EQ(reconnectingState(),
              TunnelState::reconnecting(2, at(10, 0), reason(QStringLiteral("dropped"))));
    EXPECT_EQ(failedState(change(QStringLiteral("none"), QStringLiteral("AAAA"))),
              failedState(change(QStringLiteral("none"), QStringLiteral("AAAA"))));
}

TEST(HostKeyChangeTest, equalWhenBothFieldsAreEqual)
{
    const HostKeyChange a = change(QStringLiteral("SHA256:x"), QStringLiteral("AAAA"));
    EXPECT_EQ(a, change(QStringLiteral("SHA256:x"), QStringLiteral("AAAA")));
    EXPECT_NE(a, change(QStringLiteral("SHA256:y"), QStringLiteral("AAAA")));
    EXPECT_NE(a, change(QStringLiteral("SHA256:x"), QStringLiteral("BBBB")));
    // change() can't vary the algorithm, so it is altered on a copy while both texts stay equal.
    HostKeyChange otherAlgorithm = a;
    otherAlgorithm.presented.algorithm = QStringLiteral("ssh-rsa");
    EXPECT_NE(a, otherAlgorithm);
}

// ---- labels ---------------------------------------------------------------

struct LabelCase {
    TunnelState state;
    const char16_t* english;
    const char16_t* german;
};

// Shows the English label in failure output. It would not do as a test name, since two rows share
// "failed"; the tests are numbered instead.
void PrintTo(const LabelCase& c, std::ostream* os)
{
    *os << QString::fromUtf16(c.english).toStdString();
}

class LabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTest, isTheShortWordInTheInterfaceLanguage)
{
    // Requires that no language is selected, the setting under which English labels are expected.
    ASSERT_FALSE(Language::current().has_value());
    EXPECT_EQ(GetParam().state.label(), QString::fromUtf16(GetParam().english));
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    // The same state object is asked again after the switch, so a label fixed when the state was
    // built would fail. A mismatch here doesn't end the test, so the reset below still runs.
    EXPECT_EQ(GetParam().state.label(), QString::fromUtf16(GetParam().german));
    // Without this reset the next row would stop at its first assertion, because German would
    // still be selected.
    Language::use(std::nullopt);
    EXPECT_EQ(GetParam().state.label(), QString::fromUtf16(GetParam().english));
}

INSTANTIATE_TEST_SUITE_P(
    States, LabelTest,
    ::testing::Values(LabelCase{TunnelState::off(), u"off", u"aus"},
                      LabelCase{TunnelState::connecting(), u"connecting", u"verbindet"},
                      LabelCase{TunnelState::connected(), u"connected", u"verbunden"},
                      LabelCase{reconnectingState(), u"retrying", u"neuer Versuch"},
                      LabelCase{failedState(), u"failed", u"fehlgeschlagen"},
                      LabelCase{failedState(change(QStringLiteral("none"), QStringLiteral("AAAA"))),
                                u"failed", u"fehlgeschlagen"}));

// ---- the remembered fingerprint -------------------------------------------

TEST(RememberedFingerprintTest, isNoneWhenNothingIsRemembered)
{
    // "none" means there is no key at all; a key whose text can't be decoded gives "?" instead.
    EXPECT_EQ(HostKeyChange::rememberedFingerprint(std::nullopt), QStringLiteral("none"));
}

class UndecodableTest : public ::testing::TestWithParam<const char16_t*> {};

TEST_P(UndecodableTest, isAQuestionMark)
{
    const QString text = QString::fromUtf16(GetParam());
    EXPECT_EQ(HostKeyChange::rememberedFingerprint(someKey(text)), QStringLiteral("?"))
        << text.toStdString();
}

// Each text breaks strict base64 in its own way: a foreign character, a length that isn't a
// multiple of four, a space, a trailing newline, the URL-safe alphabet, or misplaced padding. The
// two emoji take two UTF-16 units each, four in all, so their length looks right and only the
// characters give them away.
INSTANTIATE_TEST_SUITE_P(Texts, UndecodableTest,
                         ::testing::Values(u"AAAA!AAA", u"AAA", u"AAAAA", u"AA AA", u"AAAA\n",
                                           u"AA-_", u"\u00C4\u00C4\u00C4\u00C4",
                                           u"\U0001F600\U0001F600", u"AA=A", u"A===", u"AA==AAAA"));

// The digest in OpenSSH's form, worked out here rather than by the code under test.
QString expectedFingerprint(const QByteArray& blob)
{
    QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
    // A SHA-256 digest is 32 bytes, which is 44 base64 characters ending in one "="; dropping it
    // leaves 43.
    digest.replace("=", "");
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest);
}

TEST(RememberedFingerprintTest, decodableTextIsTheDigestOfItsBytes)
{
    // The explicit length of 15 (4 prefix bytes plus 11 letters) is needed because the data starts
    // with null bytes, where a plain C string would end. The short blobs cover each padding: "a"
    // encodes to "YQ==", "ab" to "YWI=" and "abc" to "YWJj".
    for (const QByteArray& blob : {QByteArray("\x00\x00\x00\x0bssh-ed25519", 15), QByteArray("a"),
                                   QByteArray("ab"), QByteArray("abc")}) {
        const QString text = QString::fromLatin1(blob.toBase64());
        EXPECT_EQ(HostKeyChange::rememberedFingerprint(someKey(text)), expectedFingerprint(blob))
            << text.toStdString();
    }
}

class KeygenFingerprintTest : public ::testing::TestWithParam<const char*> {};

TEST_P(KeygenFingerprintTest, isWhatSshKeygenPrints)
{
    ASSERT_TRUE(QFile::exists(kKeygen));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("key"));
    // A parameter such as "-t ecdsa -b 256" becomes four separate arguments, as no shell is there
    // to split it.
    const QStringList type = QString::fromLatin1(GetParam()).split(QLatin1Char(' '));
    // Passing -N on the command line keeps ssh-keygen from prompting for a passphrase. It writes
    // the private key to path and the public key beside it with ".pub" added.
    const Ran made =
        runProgram(kKeygen, type + QStringList{QStringLiteral("-q"), QStringLiteral("-N"),
                                               QString(), QStringLiteral("-C"),
                                               QStringLiteral("test"), QStringLiteral("-f"), path});
    ASSERT_EQ(made.status, 0) << made.err.constData();

    const Ran listed =
        runProgram(kKeygen, {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                             QStringLiteral("-f"), path + QStringLiteral(".pub")});
    ASSERT_EQ(listed.status, 0) << listed.err.constData();
    // The listing reads: size, fingerprint, comment, type. The fingerprint is therefore item 1,
    // including its "SHA256:" prefix.
    const QStringList printed = QString::fromLatin1(listed.out).split(QLatin1Char(' '));
    ASSERT_GE(printed.size(), 2) << listed.out.constData();

    QFile pub(path + QStringLiteral(".pub"));
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
    // The public key line holds the algorithm, the base64 key and the comment, in that order; the
    // first two make up the HostKey.
    const QStringList fields = QString::fromLatin1(pub.readAll()).trimmed().split(QLatin1Char(' '));
    ASSERT_GE(fields.size(), 2);

    const HostKey key{fields.at(0), fields.at(1)};
    EXPECT_EQ(HostKeyChange::rememberedFingerprint(key), printed.at(1));
}

INSTANTIATE_TEST_SUITE_P(Types, KeygenFingerprintTest,
                         ::testing::Values("-t ed25519", "-t ecdsa -b 256", "-t ecdsa -b 521",
                                           "-t rsa -b 2048"));

} // namespace
