#include "store/StoreKey.h"

#include "platform/KeychainQt.h"
#include "engine/StoredRecords.h"
#include "support/IsolatedHome.h"
#include "support/Programs.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QUuid>
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>

using namespace corvane;

// These talk to the real Secret Service (gnome-keyring on the private session
// bus that scripts/test.sh starts). Each case uses its own service name and
// removes its item afterwards.

namespace {

const QString secretTool = QStringLiteral("/usr/bin/secret-tool");

void finish(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    bool done = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    job.start();
    if (!done)
        loop.exec();
}

class StoreKeyTest : public test::HomeTest {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (DBUS_SESSION_BUS_ADDRESS is unset); "
                            "scripts/test.sh runs these with gnome-keyring on a private bus";
    }

    void TearDown() override
    {
        if (IsSkipped())
            return;
        QKeychain::DeletePasswordJob job(service);
        job.setKey(account);
        finish(job);
    }

    // Written around the code under test, as another program would.
    void writeWithSecretTool(const QByteArray& bytes)
    {
        const test::Ran ran =
            test::runProgram(secretTool,
                             {QStringLiteral("store"), QStringLiteral("--label=planted"),
                              QStringLiteral("user"), account, QStringLiteral("server"), service,
                              QStringLiteral("type"), QStringLiteral("base64")},
                             bytes.toBase64());
        ASSERT_EQ(ran.status, 0) << ran.err.toStdString();
    }
    void writeWithQtKeychain(const QByteArray& bytes)
    {
        QKeychain::WritePasswordJob job(service);
        job.setKey(account);
        job.setBinaryData(bytes);
        finish(job);
        ASSERT_EQ(job.error(), QKeychain::NoError) << job.errorString().toStdString();
    }
    QByteArray readWithSecretTool()
    {
        const test::Ran ran =
            test::runProgram(secretTool, {QStringLiteral("lookup"), QStringLiteral("user"), account,
                                          QStringLiteral("server"), service});
        return QByteArray::fromBase64(ran.out.trimmed());
    }

    QString service =
        QStringLiteral("corvane.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString account = QStringLiteral("store");
};

} // namespace

TEST_F(StoreKeyTest, FirstRunMakesTheKeyAndLaterRunsReadTheSameOne)
{
    KeychainQt keychain;
    const StoreKey::Loaded first = StoreKey::loadOrCreate(keychain, service, account);
    EXPECT_TRUE(first.made);

    // Really in the Secret Service, as 32 bytes, not only in this process.
    EXPECT_EQ(readWithSecretTool(), first.key.bytes());

    for (int run = 0; run < 2; ++run) {
        KeychainQt later;
        const StoreKey::Loaded again = StoreKey::loadOrCreate(later, service, account);
        EXPECT_FALSE(again.made);
        EXPECT_EQ(again.key, first.key);
    }
}

TEST_F(StoreKeyTest, AKeyFromTheKeychainOpensWhatTheEarlierRunSealed)
{
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.server = QStringLiteral("example.org");
    entry.sshPort = 22;
    entry.user = QStringLiteral("me");
    entry.localPort = 8080;
    entry.remotePort = 80;
    entry.privateKey = QStringLiteral("key");
    const QList<Entry> entries{entry};
    {
        KeychainQt keychain;
        Store store(Store::defaultDirectory(),
                    StoreKey::loadOrCreate(keychain, service, account).key);
        store.save(QStringLiteral("entries"), entries);
    }
    KeychainQt keychain;
    const StoreKey::Loaded loaded = StoreKey::loadOrCreate(keychain, service, account);
    ASSERT_FALSE(loaded.made);
    Store store(Store::defaultDirectory(), loaded.key);
    EXPECT_EQ(store.load(QStringLiteral("entries"), QList<Entry>()), entries);
    EXPECT_TRUE(store.setAside().isEmpty());
}

namespace {

struct WrongItem {
    const char* name;
    qsizetype size;
    bool throughSecretTool;
};

class StoreKeyWrongItemTest : public StoreKeyTest,
                              public ::testing::WithParamInterface<WrongItem> {};

} // namespace

TEST_P(StoreKeyWrongItemTest, IsAFailureAndIsLeftAsItWas)
{
    const WrongItem& c = GetParam();
    QByteArray planted(c.size, '\0');
    for (qsizetype i = 0; i < planted.size(); ++i)
        planted[i] = char(0x41 + i % 26);
    if (c.throughSecretTool)
        writeWithSecretTool(planted);
    else
        writeWithQtKeychain(planted);
    if (HasFatalFailure())
        return;

    KeychainQt keychain;
    try {
        StoreKey::loadOrCreate(keychain, service, account);
        FAIL() << "a key was returned";
    } catch (const StoreKey::Failure& failure) {
        EXPECT_EQ(failure.status(), int(QKeychain::NoError));
        EXPECT_EQ(failure.phrase().english(),
                  QStringLiteral("The keyring would not give Corvane its key: error 0"));
    }

    const KeychainAnswer after = keychain.read(service, account);
    EXPECT_EQ(after.outcome, KeychainAnswer::Outcome::done);
    EXPECT_EQ(after.data, planted);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreKeyWrongItemTest,
                         ::testing::Values(WrongItem{"shortFromSecretTool", 16, true},
                                           WrongItem{"longFromSecretTool", 64, true},
                                           WrongItem{"oneShortFromQtKeychain", 31, false},
                                           WrongItem{"oneLongFromQtKeychain", 33, false}),
                         [](const ::testing::TestParamInfo<WrongItem>& info) {
                             return std::string(info.param.name);
                         });
