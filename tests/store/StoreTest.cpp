#include "engine/StoredRecords.h"

#include "platform/FileSystemError.h"
#include "store/SealedFile.h"
#include "support/IsolatedHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <csignal>
#include <functional>
#include <iostream>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace corvane;

namespace {

const QString entriesName = QStringLiteral("entries");
const QString settingsName = QStringLiteral("settings");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// AES-256-GCM opened with OpenSSL directly, to check the file format without
// the code under test.
std::optional<QByteArray> openIndependently(const QByteArray& file, const QByteArray& key)
{
    if (file.size() < 28 || key.size() != 32)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.constData());
    const int length = int(file.size()) - 28;
    QByteArray tag = file.right(16);
    QByteArray plain(length, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    int n = 0;
    int tail = 0;
    const bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), bytes) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, bytes + 12,
                          length) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) ==
            1;
    if (!ok)
        return std::nullopt;
    return plain;
}

Entry sampleEntry(int n)
{
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.server = QStringLiteral("host%1.example.org").arg(n);
    entry.sshPort = 2200 + n;
    entry.user = QStringLiteral("ops");
    entry.direction = n % 2 ? Direction::reverse : Direction::forward;
    entry.localPort = 8000 + n;
    entry.remotePort = n % 3 ? std::optional<int>(80) : std::nullopt;
    entry.privateKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nkey %1\n"
                                      "-----END OPENSSH PRIVATE KEY-----\n")
                           .arg(n);
    return entry;
}

Settings sampleSettings()
{
    Settings settings;
    settings.autoEnable = true;
    settings.language = QStringLiteral("Deutsch");
    settings.updateApplyFailed = QStringLiteral("2.0.1");
    return settings;
}

mode_t permissionsOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

class StoreTest : public test::HomeTest {
protected:
    SymmetricKey key = SymmetricKey::random();
    QString folder = Store::defaultDirectory();

    Store store() const { return Store(folder, key); }
};

} // namespace

TEST_F(StoreTest, TheFolderIsCorvaneInTheDataHome)
{
    EXPECT_EQ(Store::defaultDirectory(), home.dataHome() + QStringLiteral("/Corvane"));
    EXPECT_EQ(store().fileOf(entriesName), folder + QStringLiteral("/entries.sealed"));
    EXPECT_EQ(store().fileOf(settingsName), folder + QStringLiteral("/settings.sealed"));
}

TEST_F(StoreTest, FirstRunGivesTheDefaultsAndSetsNothingAside)
{
    Store s = store();
    const Settings fallback = sampleSettings();

    EXPECT_TRUE(s.load(entriesName, QList<Entry>()).isEmpty());
    EXPECT_EQ(s.load(settingsName, Settings()), Settings());
    EXPECT_EQ(s.load(settingsName, fallback), fallback);
    EXPECT_TRUE(s.setAside().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(StoreTest, SavedRecordsComeBackInALaterRun)
{
    const QList<Entry> entries{sampleEntry(1), sampleEntry(2), sampleEntry(3)};
    {
        Store s = store();
        s.save(entriesName, entries);
        s.save(settingsName, sampleSettings());
    }
    Store later = store();
    EXPECT_EQ(later.load(entriesName, QList<Entry>()), entries);
    EXPECT_EQ(later.load(settingsName, Settings()), sampleSettings());
    EXPECT_TRUE(later.setAside().isEmpty());
}

TEST_F(StoreTest, TheFileIsNonceCipherTextAndTagAroundCompactJsonWithSortedKeys)
{
    Entry entry;
    entry.id = QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    entry.server = QStringLiteral("example.org");
    entry.user = QStringLiteral("me");
    entry.direction = Direction::reverse;
    entry.localPort = 22;
    entry.remotePort = 2222;
    entry.privateKey = QStringLiteral("k\n");

    Store s = store();
    s.save(entriesName, QList<Entry>{entry});
    s.save(settingsName, sampleSettings());

    const QByteArray entriesJson =
        R"([{"direction":"reverse","id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
        R"("localPort":22,"privateKey":"k\n","remotePort":2222,"server":"example.org",)"
        R"("user":"me"}])";
    const QByteArray settingsJson =
        R"({"autoEnable":true,"language":"Deutsch","notifications":true,)"
        R"("updateApplyFailed":"2.0.1"})";

    for (const auto& [name, json] :
         {std::pair{entriesName, entriesJson}, std::pair{settingsName, settingsJson}}) {
        const QByteArray file = readAll(s.fileOf(name));
        EXPECT_EQ(file.size(), 12 + json.size() + 16) << name.toStdString();
        EXPECT_EQ(openIndependently(file, key.bytes()), std::optional<QByteArray>(json))
            << name.toStdString();
        EXPECT_FALSE(file.contains("example.org"));
    }
}

TEST_F(StoreTest, AnEarlierVersionsFileReadsUnchangedAndANewerKindSurvivesASave)
{
    // What an earlier version wrote, and a record of a kind this one does
    // not know, as a later version would write it.
    const QByteArray earlier =
        R"([{"direction":"forward","id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
        R"("localPort":8080,"privateKey":"k\n","remotePort":80,"server":"example.org",)"
        R"("user":"me"},{"direction":"tunnelToTheMoon","id":"1f8fad5b-d9cb-469f-a165-)"
        R"(70867728950e","name":"Moon","orbit":3,"server":"moon.example"}])";
    QDir().mkpath(folder);
    SealedFile(store().fileOf(entriesName)).write(earlier, key);

    Store s = store();
    const QList<Entry> loaded = s.load(entriesName, QList<Entry>());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_TRUE(s.setAside().isEmpty());
    EXPECT_EQ(loaded[0].server, QStringLiteral("example.org"));
    EXPECT_TRUE(loaded[0].name.isEmpty());
    EXPECT_TRUE(loaded[0].targetHost.isEmpty());
    EXPECT_TRUE(loaded[0].listen.isEmpty());
    EXPECT_TRUE(loaded[1].isForeign());
    EXPECT_EQ(loaded[1].title(), QStringLiteral("Moon"));

    // Saved again with nothing changed, the bytes are the same; with an
    // entry added, the newer record is still there as it was.
    s.save(entriesName, loaded);
    EXPECT_EQ(openIndependently(readAll(s.fileOf(entriesName)), key.bytes()),
              std::optional<QByteArray>(earlier));
    QList<Entry> more = loaded;
    more.append(sampleEntry(7));
    s.save(entriesName, more);
    const auto reopened = openIndependently(readAll(s.fileOf(entriesName)), key.bytes());
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->contains(
        R"({"direction":"tunnelToTheMoon","id":"1f8fad5b-d9cb-469f-a165-70867728950e",)"
        R"("name":"Moon","orbit":3,"server":"moon.example"})"));
    EXPECT_EQ(store().load(entriesName, QList<Entry>()), more);
}

TEST_F(StoreTest, TwoSavesOfOneRecordDifferAndBothOpen)
{
    Store s = store();
    s.save(settingsName, sampleSettings());
    const QByteArray first = readAll(s.fileOf(settingsName));
    s.save(settingsName, sampleSettings());
    const QByteArray second = readAll(s.fileOf(settingsName));

    EXPECT_NE(first, second);
    EXPECT_NE(first.left(12), second.left(12));
    EXPECT_EQ(openIndependently(first, key.bytes()), openIndependently(second, key.bytes()));

    for (const QByteArray& file : {first, second}) {
        writeAll(s.fileOf(settingsName), file);
        Store later = store();
        EXPECT_EQ(later.load(settingsName, Settings()), sampleSettings());
        EXPECT_TRUE(later.setAside().isEmpty());
    }
}

TEST_F(StoreTest, SavedFilesAreReadableByTheOwnerOnly)
{
    Store s = store();
    s.save(entriesName, QList<Entry>{sampleEntry(1)});
    EXPECT_EQ(permissionsOf(s.fileOf(entriesName)), mode_t(0600));

    // An earlier file that others could read does not pass its mode on.
    writeAll(s.fileOf(settingsName), "old");
    QFile::setPermissions(s.fileOf(settingsName), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ReadGroup |
                                                      QFileDevice::ReadOther);
    ASSERT_EQ(permissionsOf(s.fileOf(settingsName)), mode_t(0644));
    s.save(settingsName, sampleSettings());
    EXPECT_EQ(permissionsOf(s.fileOf(settingsName)), mode_t(0600));
}

TEST_F(StoreTest, SavingMakesMissingFolders)
{
    folder = home.dataHome() + QStringLiteral("/deeper/still/Corvane");
    Store s = store();
    s.save(settingsName, sampleSettings());
    EXPECT_EQ(store().load(settingsName, Settings()), sampleSettings());
}

TEST_F(StoreTest, ASaveThatCannotMakeItsFolderThrows)
{
    writeAll(home.dataHome() + QStringLiteral("/blocked"), "a file where a folder should be");
    folder = home.dataHome() + QStringLiteral("/blocked/Corvane");
    Store s = store();
    EXPECT_THROW(s.save(settingsName, sampleSettings()), FileSystemError);
}

TEST_F(StoreTest, AnEmptyRecordSealsToNonceAndTagAlone)
{
    const QByteArray sealed = SealedFile::seal({}, key);
    EXPECT_EQ(sealed.size(), 28);
    EXPECT_EQ(SealedFile::open(sealed, key), QByteArray());
}

namespace {

// One way a file can be unreadable: its bytes, given the right key.
struct Unreadable {
    const char* name;
    QString record;
    std::function<QByteArray(const SymmetricKey& key)> bytes;
};

QByteArray sealedSettings(const SymmetricKey& key)
{
    return SealedFile::seal(R"({"autoEnable":true})", key);
}

QByteArray flipped(QByteArray bytes, qsizetype index)
{
    if (index < 0)
        index += bytes.size();
    bytes[index] = char(bytes.at(index) ^ 0x01);
    return bytes;
}

const Unreadable unreadableCases[] = {
    {"sealedUnderAnotherKey", settingsName,
     [](const SymmetricKey&) { return sealedSettings(SymmetricKey::random()); }},
    {"empty", settingsName, [](const SymmetricKey&) { return QByteArray(); }},
    {"shorterThanNonceAndTag", settingsName,
     [](const SymmetricKey& key) { return sealedSettings(key).left(27); }},
    {"nonceAndTagOfNothingElse", settingsName,
     [](const SymmetricKey&) { return QByteArray(28, '\x11'); }},
    {"bitFlippedInNonce", settingsName,
     [](const SymmetricKey& key) { return flipped(sealedSettings(key), 3); }},
    {"bitFlippedInCipherText", settingsName,
     [](const SymmetricKey& key) { return flipped(sealedSettings(key), 14); }},
    {"bitFlippedInTag", settingsName,
     [](const SymmetricKey& key) { return flipped(sealedSettings(key), -1); }},
    {"notJson", settingsName,
     [](const SymmetricKey& key) { return SealedFile::seal("autoEnable: yes", key); }},
    {"objectWhereAListBelongs", entriesName,
     [](const SymmetricKey& key) { return SealedFile::seal(R"({"autoEnable":true})", key); }},
    {"listWhereAnObjectBelongs", settingsName,
     [](const SymmetricKey& key) { return SealedFile::seal("[]", key); }},
    {"settingsWithoutAutoEnable", settingsName,
     [](const SymmetricKey& key) { return SealedFile::seal(R"({"language":"Deutsch"})", key); }},
    // An unknown kind is kept (a newer version's); one that is no text is damage.
    {"entryWithADirectionThatIsNoText", entriesName,
     [](const SymmetricKey& key) {
         QJsonObject entry = sampleEntry(1).toJson();
         entry.insert(QStringLiteral("direction"), 1);
         return SealedFile::seal(QJsonDocument(QJsonArray{entry}).toJson(), key);
     }},
};

class StoreUnreadableTest : public StoreTest, public ::testing::WithParamInterface<Unreadable> {};

const QRegularExpression setAsideShape(QStringLiteral(
    R"(^(entries|settings)\.unreadable-(\d{4}-\d{2}-\d{2}T\d{9})(-\d+)?\.sealed$)"));
const QString setAsideStamp = QStringLiteral("yyyy-MM-dd'T'HHmmsszzz");

} // namespace

TEST_P(StoreUnreadableTest, IsSetAsideUnderANewNameAndTheFallbackUsed)
{
    const Unreadable& c = GetParam();
    Store s = store();
    const QString path = s.fileOf(c.record);
    const QByteArray bytes = c.bytes(key);
    writeAll(path, bytes);

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QList<Entry> fallbackEntries{sampleEntry(9)};
    const Settings fallbackSettings = sampleSettings();
    if (c.record == entriesName)
        EXPECT_EQ(s.load(c.record, fallbackEntries), fallbackEntries);
    else
        EXPECT_EQ(s.load(c.record, fallbackSettings), fallbackSettings);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    ASSERT_EQ(s.setAside().size(), 1);
    const QFileInfo aside(s.setAside().first());
    EXPECT_EQ(aside.absolutePath(), folder);
    const QRegularExpressionMatch match = setAsideShape.match(aside.fileName());
    ASSERT_TRUE(match.hasMatch()) << aside.fileName().toStdString();
    EXPECT_EQ(match.captured(1), c.record);
    const QDateTime stamp = QDateTime::fromString(match.captured(2), setAsideStamp);
    ASSERT_TRUE(stamp.isValid()) << match.captured(2).toStdString();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    // Kept as it was, never deleted; the original name is free for the next save.
    EXPECT_EQ(readAll(aside.filePath()), bytes);
    EXPECT_FALSE(QFileInfo::exists(path));

    // A second load finds no file: the fallback, and nothing more set aside.
    if (c.record == entriesName)
        EXPECT_EQ(s.load(c.record, QList<Entry>()), QList<Entry>());
    else
        EXPECT_EQ(s.load(c.record, Settings()), Settings());
    EXPECT_EQ(s.setAside().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreUnreadableTest, ::testing::ValuesIn(unreadableCases),
                         [](const ::testing::TestParamInfo<Unreadable>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(StoreTest, EachUnreadableFileIsRecordedInTheOrderItWasSetAside)
{
    Store s = store();
    writeAll(s.fileOf(entriesName), "junk");
    writeAll(s.fileOf(settingsName), "more junk");

    s.load(settingsName, Settings());
    s.load(entriesName, QList<Entry>());

    ASSERT_EQ(s.setAside().size(), 2);
    EXPECT_TRUE(QFileInfo(s.setAside().at(0)).fileName().startsWith(QStringLiteral("settings.")));
    EXPECT_TRUE(QFileInfo(s.setAside().at(1)).fileName().startsWith(QStringLiteral("entries.")));
}

TEST_F(StoreTest, TheSetAsideNameCarriesTheLocalTimeToTheMillisecondWithoutSeparators)
{
    const QString path = folder + QStringLiteral("/settings.sealed");
    writeAll(path, "unreadable");
    const QDateTime now(QDate(2025, 3, 7), QTime(9, 5, 3, 42));

    const QString moved = SealedFile(path).setAside(now);

    EXPECT_EQ(moved, folder + QStringLiteral("/settings.unreadable-2025-03-07T090503042.sealed"));
    EXPECT_EQ(readAll(moved), QByteArray("unreadable"));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(StoreTest, SettingAsideNeverReplacesAnEarlierSetAsideFile)
{
    const QString path = folder + QStringLiteral("/entries.sealed");
    const QString named = folder + QStringLiteral("/entries.unreadable-2025-03-07T140509000");
    const QDateTime now(QDate(2025, 3, 7), QTime(14, 5, 9));
    // Earlier files holding the first names, a folder among them.
    writeAll(named + QStringLiteral(".sealed"), "earlier");
    ASSERT_TRUE(QDir().mkpath(named + QStringLiteral("-2.sealed")));
    writeAll(named + QStringLiteral("-3.sealed"), "earlier 3");
    writeAll(path, "new");

    EXPECT_EQ(SealedFile(path).setAside(now), named + QStringLiteral("-4.sealed"));
    EXPECT_EQ(readAll(named + QStringLiteral(".sealed")), QByteArray("earlier"));
    EXPECT_TRUE(QFileInfo(named + QStringLiteral("-2.sealed")).isDir());
    EXPECT_EQ(readAll(named + QStringLiteral("-3.sealed")), QByteArray("earlier 3"));
    EXPECT_EQ(readAll(named + QStringLiteral("-4.sealed")), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(path));
}

namespace {

// Moments at which one record's file is set aside again and again.
struct SameSecond {
    const char* name;
    std::vector<QTime> times;
};

class StoreSameSecondTest : public StoreTest, public ::testing::WithParamInterface<SameSecond> {};

} // namespace

TEST_P(StoreSameSecondTest, KeepsEveryCopyUnderItsOwnName)
{
    const QString path = folder + QStringLiteral("/settings.sealed");
    QStringList moved;
    for (const QTime& time : GetParam().times) {
        writeAll(path, QByteArray("copy " + QByteArray::number(moved.size())));
        moved.append(SealedFile(path).setAside(QDateTime(QDate(2025, 3, 7), time)));
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    ASSERT_EQ(QSet<QString>(moved.cbegin(), moved.cend()).size(), moved.size())
        << moved.join(u' ').toStdString();
    for (qsizetype i = 0; i < moved.size(); ++i) {
        EXPECT_TRUE(setAsideShape.match(QFileInfo(moved[i]).fileName()).hasMatch())
            << moved[i].toStdString();
        EXPECT_EQ(readAll(moved[i]), QByteArray("copy " + QByteArray::number(i)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreSameSecondTest,
    ::testing::Values(SameSecond{"twoMillisecondsApart", {QTime(9, 5, 3, 1), QTime(9, 5, 3, 2)}},
                      SameSecond{"theSameMillisecond", {QTime(9, 5, 3, 7), QTime(9, 5, 3, 7)}},
                      SameSecond{"threeTimesInOneMillisecondAndOnceLater",
                                 {QTime(9, 5, 3), QTime(9, 5, 3), QTime(9, 5, 3),
                                  QTime(9, 5, 3, 999)}}),
    [](const ::testing::TestParamInfo<SameSecond>& info) { return std::string(info.param.name); });

TEST_F(StoreTest, TwoRunsMeetingDamagedFilesInTheSameSecondKeepBothCopies)
{
    QStringList moved;
    for (const QByteArray& bytes : {QByteArray("first junk"), QByteArray("second junk")}) {
        writeAll(store().fileOf(settingsName), bytes);
        Store run = store();
        EXPECT_EQ(run.load(settingsName, sampleSettings()), sampleSettings());
        ASSERT_EQ(run.setAside().size(), 1);
        moved.append(run.setAside().first());
        run.save(settingsName, sampleSettings());
    }
    ASSERT_NE(moved.at(0), moved.at(1));
    EXPECT_EQ(readAll(moved.at(0)), QByteArray("first junk"));
    EXPECT_EQ(readAll(moved.at(1)), QByteArray("second junk"));
    EXPECT_EQ(store().load(settingsName, Settings()), sampleSettings());
}

namespace {

// A way for setting aside to fail: prepares the folder and the record's name.
struct StuckCase {
    const char* name;
    bool needsNonRoot;
    QString record;
    std::function<void(const QString& folder)> block;
    std::function<void(const QString& folder)> unblock;
};

const QString longRecord(230, QLatin1Char('r'));

const StuckCase stuckCases[] = {
    // The set-aside name would pass the longest name a folder may hold.
    {"theNewNameWouldBeTooLong", false, longRecord, [](const QString&) {},
     [](const QString&) {}},
    {"theFolderIsReadOnly", true, settingsName,
     [](const QString& folder) {
         ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
     },
     [](const QString& folder) {
         ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
     }},
};

class StoreStuckTest : public StoreTest, public ::testing::WithParamInterface<StuckCase> {};

} // namespace

TEST_P(StoreStuckTest, AFileThatCannotBeSetAsideIsNeverSavedOver)
{
    const StuckCase& c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    Store s = store();
    const QString path = s.fileOf(c.record);
    writeAll(path, "damaged");
    c.block(folder);
    if (HasFatalFailure())
        return;

    EXPECT_EQ(s.load(c.record, sampleSettings()), sampleSettings());
    EXPECT_TRUE(s.setAside().isEmpty());
    EXPECT_EQ(readAll(path), QByteArray("damaged"));
    c.unblock(folder);

    // Neither this run nor a later one writes over it.
    EXPECT_THROW(s.save(c.record, Settings()), FileSystemError);
    EXPECT_EQ(readAll(path), QByteArray("damaged"));
    try {
        s.save(c.record, Settings());
    } catch (const FileSystemError& error) {
        EXPECT_TRUE(error.text().contains(path)) << error.what();
    }
    c.block(folder);
    Store later = store();
    EXPECT_EQ(later.load(c.record, Settings()), Settings());
    c.unblock(folder);
    EXPECT_THROW(later.save(c.record, sampleSettings()), FileSystemError);
    EXPECT_EQ(readAll(path), QByteArray("damaged"));
    // Other records save as usual.
    const QList<Entry> entries{sampleEntry(1)};
    later.save(entriesName, entries);
    EXPECT_EQ(store().load(entriesName, QList<Entry>()), entries);

    // Once the user has moved it away, saving works again.
    ASSERT_TRUE(QFile::rename(path, home.root() + QStringLiteral("/kept")));
    later.save(c.record, sampleSettings());
    EXPECT_EQ(store().load(c.record, Settings()), sampleSettings());
    EXPECT_EQ(readAll(home.root() + QStringLiteral("/kept")), QByteArray("damaged"));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreStuckTest, ::testing::ValuesIn(stuckCases),
                         [](const ::testing::TestParamInfo<StuckCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(StoreTest, AProcessKilledWhileSavingLeavesTheOldOrTheNewFile)
{
    // Records large enough that a save takes a while, small enough that a
    // thousand rounds stay quick.
    const auto records = [](int round) {
        QList<Entry> list;
        for (int i = 0; i < 40; ++i) {
            Entry entry = sampleEntry(i);
            entry.server = QStringLiteral("round-%1").arg(round);
            entry.privateKey = QString(2000, QLatin1Char('k'));
            list.append(entry);
        }
        return list;
    };
    const auto roundOf = [](const QList<Entry>& loaded) {
        return loaded.isEmpty() ? -1 : loaded.first().server.mid(6).toInt();
    };
    store().save(entriesName, records(0));

    // The writer announces each round before saving it (as its negative) and
    // again once save() has returned, so the parent knows whether the kill
    // came inside a save and which rounds the file may hold.
    constexpr int attempts = 1000;
    QRandomGenerator random(20250307);
    int previous = 0;
    int insideASave = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Each child inherits Qt's global generator, which draws QSaveFile's
        // temporary names: moved on far between children, their names never
        // meet, else the names killed children left behind would soon take
        // every one of the few QSaveFile tries.
        for (int i = 0; i < 100000; ++i)
            QRandomGenerator::global()->generate();
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only plain calls here: this copy must never return into the test runner.
            ::close(progress[0]);
            try {
                Store s(folder, key);
                for (int round = previous + 1;; ++round) {
                    const int starting = -round;
                    if (::write(progress[1], &starting, sizeof starting) != sizeof starting)
                        ::_exit(2);
                    s.save(entriesName, records(round));
                    if (::write(progress[1], &round, sizeof round) != sizeof round)
                        ::_exit(2);
                }
            } catch (const std::exception& error) {
                // Said on stderr, since the parent only sees the exit status.
                const std::string said = std::string("writer: ") + error.what() + "\n";
                [[maybe_unused]] const auto ignored = ::write(2, said.data(), said.size());
                ::_exit(1);
            } catch (...) {
                ::_exit(1);
            }
        }
        ::close(progress[1]);
        int started = 0;
        int saved = previous;
        int message = 0;
        const auto note = [&] {
            if (message < 0)
                started = -message;
            else
                saved = message;
        };
        // Wait for the first round to be saved, then kill within about two more.
        bool saving = false;
        while (!saving && ::read(progress[0], &message, sizeof message) == sizeof message) {
            note();
            saving = message > 0;
        }
        ::usleep(useconds_t(random.bounded(4000)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        while (::read(progress[0], &message, sizeof message) == sizeof message)
            note();
        ::close(progress[0]);
        ASSERT_TRUE(saving) << "the saving process ended early, status " << status;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended by itself: status " << status << ", attempt " << attempt;
        const bool inside = started > saved;
        if (inside)
            ++insideASave;

        Store later = store();
        const QList<Entry> loaded = later.load(entriesName, QList<Entry>());
        ASSERT_TRUE(later.setAside().isEmpty()) << "attempt " << attempt;
        ASSERT_EQ(loaded.size(), 40) << "attempt " << attempt;
        for (const Entry& entry : loaded)
            ASSERT_EQ(entry.server, loaded.first().server) << "attempt " << attempt;
        const int found = roundOf(loaded);
        ASSERT_TRUE(found == saved || (inside && found == started))
            << "attempt " << attempt << ": saved round " << saved << ", saving " << started
            << ", file holds " << found;
        previous = found;
    }
    // Saving is nearly all the writer does, so most kills must fall inside
    // a save; otherwise this test would not be testing what it says.
    EXPECT_GT(insideASave, attempts / 2);
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    std::cerr << attempts << " kills, " << insideASave
              << " inside a save; left in the folder: "
              << left.join(QLatin1Char(' ')).toStdString() << "\n";
}
