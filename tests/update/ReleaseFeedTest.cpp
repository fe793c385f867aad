// The update feed: reading it, choosing the release, and the Ed25519
// signature that ties an archive's hash to the version it is offered as.
#include "update/ReleaseFeed.h"

#include "support/ReleaseMaker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QUrl feedUrl(QStringLiteral("https://updates.example/corvane/linux/feed.json"));

// Well formed but not genuine: the hash and the signature have the right sizes and belong to no
// archive. That parse takes the record shows it checks the shape of a signature, not whether it
// holds.
QJsonObject goodRecord()
{
    return {{QStringLiteral("version"), QStringLiteral("1.2.0")},
            {QStringLiteral("archive"), QStringLiteral("corvane-1.2.0-linux-x86_64.tar.xz")},
            {QStringLiteral("length"), 1234},
            {QStringLiteral("sha256"), QString(64, u'a')},
            {QStringLiteral("signature"), QString::fromLatin1(QByteArray(64, 'x').toBase64())},
            {QStringLiteral("notes"), QStringLiteral("Fixes.")}};
}

QByteArray feedWith(const QJsonObject& record)
{
    return feedDocument({record});
}

TEST(ReleaseFeedTest, aGoodFeedIsReadWithTheArchiveResolvedAgainstTheFeed)
{
    const auto parsed = ReleaseFeed::parse(feedWith(goodRecord()), feedUrl);
    // parse gives either the contents or a text saying what is wrong. The text is read here just
    // when the assertion fails, which is when the variant holds it.
    ASSERT_TRUE(std::holds_alternative<FeedContents>(parsed))
        << std::get<QString>(parsed).toStdString();
    const QList<FeedRelease> releases = std::get<FeedContents>(parsed).releases;
    // feedWith passes no issue time. parse lets that through as an absent value; the updater is
    // the one that refuses such a feed.
    EXPECT_EQ(std::get<FeedContents>(parsed).issued, std::nullopt);
    ASSERT_EQ(releases.size(), 1);
    EXPECT_EQ(releases[0].version, QStringLiteral("1.2.0"));
    EXPECT_EQ(
        releases[0].archive.toString(),
        QStringLiteral("https://updates.example/corvane/linux/corvane-1.2.0-linux-x86_64.tar.xz"));
    EXPECT_EQ(releases[0].length, 1234);
    // Two hex digits make a byte: 64 letters a become 32 bytes of 0xaa.
    EXPECT_EQ(releases[0].sha256, QByteArray(32, char(0xaa)));
    EXPECT_EQ(releases[0].signature, QByteArray(64, 'x'));
    EXPECT_EQ(releases[0].notes, QStringLiteral("Fixes."));
}

struct BadFeed {
    const char* name;
    std::function<QByteArray()> document;
    const char* reason;
};

// A fault in the document makes it unreadable; a fault in one release
// leaves that release out, named, and keeps the others.
TEST(ReleaseFeedTest, aFaultInTheFeedRefusesItAndAFaultInAReleaseLeavesThatOneOut)
{
    // Makes a builder for a feed of two releases, the first with one field replaced, or removed
    // when the value is Undefined. The faulty one comes first, hence release 0 in the messages,
    // and the sound 1.1.0 after it shows that the rest is kept. The builder runs after this call
    // has returned, so it captures its arguments by value.
    const auto with = [](const char* field, const QJsonValue& value) {
        return [field, value] {
            QJsonObject r = goodRecord();
            if (value.isUndefined())
                r.remove(QLatin1String(field));
            else
                r.insert(QLatin1String(field), value);
            QJsonObject second = goodRecord();
            second.insert(QStringLiteral("version"), QStringLiteral("1.1.0"));
            return feedDocument({r, second});
        };
    };
    // The document over a megabyte is one byte past the limit and all spaces, so it is not JSON
    // either; the expected reason shows that the size is checked first. The issue time with +02:00
    // is a proper time, refused for not being in UTC.
    const std::vector<BadFeed> documents = {
        {"not json", [] { return QByteArray("{\"format\": 1, "); }, "not JSON"},
        {"a list", [] { return QByteArray("[]"); }, "not a JSON object"},
        {"format 2", [] { return QByteArray(R"({"format": 2, "releases": []})"); },
         "format is not 1"},
        {"no releases", [] { return QByteArray(R"({"format": 1})"); }, "no list of releases"},
        {"issued not UTC",
         [] {
             return QByteArray(
                 R"({"format": 1, "issued": "2026-12-01T10:00:00+02:00", "releases": []})");
         },
         "issue time"},
        {"issued a number",
         [] { return QByteArray(R"({"format": 1, "issued": 17, "releases": []})"); }, "issue time"},
        {"over a megabyte", [] { return QByteArray(ReleaseFeed::maximumBytes + 1, ' '); },
         "larger than 1 MB"},
    };
    for (const BadFeed& c : documents) {
        const auto parsed = ReleaseFeed::parse(c.document(), feedUrl);
        ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << c.name;
        EXPECT_TRUE(std::get<QString>(parsed).contains(QLatin1String(c.reason)))
            << c.name << ": " << std::get<QString>(parsed).toStdString();
    }

    // Several values are wrong in one respect alone. 62 letters a are good hex but make 31 bytes,
    // and 64 letters g have the length but are not hex. 88 exclamation marks are as long as the
    // base64 of 64 bytes but outside its alphabet.
    const std::vector<BadFeed> releases = {
        {"release not an object", [] { return QByteArray(R"({"format": 1, "releases": [3]})"); },
         "release 0 is not an object"},
        {"no version", with("version", QJsonValue::Undefined), "release 0 has no version"},
        {"version a number", with("version", 12), "release 0 has no version"},
        {"no archive", with("archive", QJsonValue::Undefined), "release 0 has no archive address"},
        {"length text", with("length", QStringLiteral("1234")), "release 0 has no length"},
        {"length fraction", with("length", 12.5), "release 0 has no length"},
        {"length zero", with("length", 0), "release 0 has no length"},
        {"sha256 short", with("sha256", QString(62, u'a')), "release 0 has no SHA-256"},
        {"sha256 not hex", with("sha256", QString(64, u'g')), "release 0 has no SHA-256"},
        {"signature short", with("signature", QString::fromLatin1(QByteArray(63, 'x').toBase64())),
         "release 0 has no signature"},
        {"signature not base64", with("signature", QString(88, u'!')),
         "release 0 has no signature"},
        {"notes a list", with("notes", QJsonArray{}), "release 0 has notes that are not text"},
    };
    for (const BadFeed& c : releases) {
        const auto parsed = ReleaseFeed::parse(c.document(), feedUrl);
        ASSERT_TRUE(std::holds_alternative<FeedContents>(parsed)) << c.name;
        const FeedContents& contents = std::get<FeedContents>(parsed);
        // Compared as a whole list: one fault gives one line, and the sound release gives none.
        EXPECT_EQ(contents.skipped, QStringList{QLatin1String(c.reason)}) << c.name;
        QStringList kept;
        for (const FeedRelease& r : contents.releases)
            kept.append(r.version);
        EXPECT_EQ(kept, contents.releases.isEmpty() ? QStringList()
                                                    : QStringList{QStringLiteral("1.1.0")})
            << c.name;
    }
}

// The whole-feed signature lies beside the feed and is base64 of 64 bytes.
TEST(ReleaseFeedTest, theFeedIsSignedWholeInAFileBesideIt)
{
    EXPECT_EQ(ReleaseFeed::signatureAddress(feedUrl).toString(),
              QStringLiteral("https://updates.example/corvane/linux/feed.json.sig"));
    const ReleaseKey key = ReleaseKey::make();
    const QDateTime issued = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QByteArray feed = feedDocument({goodRecord()}, issued);
    // The file beside the feed holds base64; signatureOf turns it into the 64 raw bytes that
    // verify takes, or gives nothing if it cannot.
    const std::optional<QByteArray> signature = ReleaseFeed::signatureOf(feedSignature(feed, key));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(ReleaseSignature::verify(key.publicKey, feed, *signature));
    QByteArray changed = feed;
    // The feed stays valid JSON of the same length, so nothing but the signature gives the change
    // away.
    changed.replace("1.2.0", "1.3.0");
    EXPECT_FALSE(ReleaseSignature::verify(key.publicKey, changed, *signature)) << "its exact bytes";
    // Empty, far too short, one byte short after decoding, and far too long: 2000 letters A decode
    // to 1500 bytes.
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("x"), QByteArray(63, 'a').toBase64(), QByteArray(2000, 'A')})
        EXPECT_FALSE(ReleaseFeed::signatureOf(bad)) << bad.left(20).toStdString();

    // Reading needs no signature: parse and verify are separate steps, and the caller has to do
    // both.
    const auto parsed = ReleaseFeed::parse(feed, feedUrl);
    ASSERT_TRUE(std::holds_alternative<FeedContents>(parsed));
    EXPECT_EQ(std::get<FeedContents>(parsed).issued, issued);
}

TEST(ReleaseFeedTest, theNewestReleaseNewerThanTheRunningOneIsChosen)
{
    // A version is all that newest needs to choose by here, so the other fields stay unset.
    const auto release = [](const char* version) {
        FeedRelease r;
        r.version = QLatin1String(version);
        return r;
    };
    struct Case {
        std::vector<const char*> offered;
        const char* running;
        const char* chosen; // empty: none
    };
    // Versions compare number by number: 1.0.10 beats 1.0.9, which would win as text, and 1.0 is
    // no newer than 1.0.0. 2.0-beta and not.a.version are passed over instead of stopping the
    // choice, so 1.1 is still found.
    const std::vector<Case> cases = {
        {{"1.0.0", "1.2.0", "1.1.0"}, "1.0.0", "1.2.0"},
        {{"1.0.0"}, "1.0.0", ""},
        {{"0.9.0", "1.0"}, "1.0.0", ""},
        {{"1.0.10", "1.0.9"}, "1.0.2", "1.0.10"},
        {{"2.0-beta", "not.a.version", "1.1"}, "1.0.0", "1.1"},
        {{}, "1.0.0", ""},
    };
    for (const Case& c : cases) {
        QList<FeedRelease> list;
        QStringList shown;
        for (const char* v : c.offered) {
            list.append(release(v));
            shown.append(QLatin1String(v));
        }
        const std::optional<FeedRelease> chosen =
            ReleaseFeed::newest(list, QLatin1String(c.running));
        EXPECT_EQ(chosen ? chosen->version : QString(), QLatin1String(c.chosen))
            << shown.join(u',').toStdString() << " over " << c.running;
    }
}

TEST(ReleaseFeedTest, theSignatureCoversVersionHashAndLength)
{
    const ReleaseKey key = ReleaseKey::make();
    const ReleaseKey other = ReleaseKey::make();
    const QByteArray sha(32, char(7));
    // These three values are signed as one message. Below, one of them changes at a time while the
    // signature stays, so each is shown to be covered on its own.
    const QByteArray message = FeedRelease::signedMessage(QStringLiteral("1.2.0"), sha, 1000);
    const QByteArray signature = key.sign(message);

    EXPECT_TRUE(ReleaseSignature::verify(key.publicKey, message, signature));
    EXPECT_FALSE(ReleaseSignature::verify(other.publicKey, message, signature));
    // An old archive offered again under a newer number.
    EXPECT_FALSE(ReleaseSignature::verify(
        key.publicKey, FeedRelease::signedMessage(QStringLiteral("1.3.0"), sha, 1000), signature));
    EXPECT_FALSE(ReleaseSignature::verify(
        key.publicKey,
        FeedRelease::signedMessage(QStringLiteral("1.2.0"), QByteArray(32, char(8)), 1000),
        signature));
    EXPECT_FALSE(ReleaseSignature::verify(
        key.publicKey, FeedRelease::signedMessage(QStringLiteral("1.2.0"), sha, 1001), signature));
    QByteArray flipped = signature;
    // XOR with 1 flips a single bit of the eleventh byte; the length stays 64.
    flipped[10] = char(flipped[10] ^ 1);
    EXPECT_FALSE(ReleaseSignature::verify(key.publicKey, message, flipped));
    // A signature one byte short is answered with false, like a wrong one.
    EXPECT_FALSE(ReleaseSignature::verify(key.publicKey, message, signature.left(63)));
}

TEST(ReleaseFeedTest, thePublicKeyIsBase64OfThirtyTwoBytes)
{
    const ReleaseKey key = ReleaseKey::make();
    EXPECT_EQ(ReleaseSignature::publicKey(key.publicBase64()), key.publicKey);
    // White space around the key is ignored, so a line break at its end does no harm.
    EXPECT_EQ(ReleaseSignature::publicKey(QStringLiteral(" ") + key.publicBase64() +
                                          QStringLiteral("\n")),
              key.publicKey);
    // 31 and 33 bytes lie on either side of the one length taken.
    for (const QString& bad : {QString(), QStringLiteral("not base64!"),
                               QString::fromLatin1(QByteArray(31, 'k').toBase64()),
                               QString::fromLatin1(QByteArray(33, 'k').toBase64())})
        EXPECT_FALSE(ReleaseSignature::publicKey(bad)) << bad.toStdString();
}

} // namespace
