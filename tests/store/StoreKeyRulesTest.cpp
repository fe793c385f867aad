#include "platform/Keychain.h"
#include "store/StoreKey.h"

#include <gtest/gtest.h>
#include <optional>

using namespace corvane;

namespace {

using Outcome = KeychainAnswer::Outcome;

// Answers from a script and remembers what was written.
class ScriptedKeychain : public Keychain {
public:
    KeychainAnswer readAnswer;
    KeychainAnswer writeAnswer{Outcome::done, 0, {}, {}};
    int reads = 0;
    std::optional<QByteArray> written;
    QString writtenService;
    QString writtenAccount;

    KeychainAnswer read(const QString&, const QString&) override
    {
        ++reads;
        return readAnswer;
    }
    KeychainAnswer write(const QString& service, const QString& account,
                         const QByteArray& data) override
    {
        writtenService = service;
        writtenAccount = account;
        written = data;
        return writeAnswer;
    }
};

const QString service = QStringLiteral("corvane.test.rules");
const QString account = QStringLiteral("someone");

QByteArray bytes(qsizetype size, char fill)
{
    return QByteArray(size, fill);
}

Phrase failurePhrase(const QString& error)
{
    return Phrase::piece(QStringLiteral("The keyring would not give Corvane its key: {error}"),
                         {{QStringLiteral("error"), Phrase::said(error)}});
}

} // namespace

TEST(StoreKeyRules, AStoredKeyOfThirtyTwoBytesIsReturnedAsItIs)
{
    ScriptedKeychain keychain;
    keychain.readAnswer = {Outcome::done, 0, {}, bytes(32, '\x5a')};

    const StoreKey::Loaded loaded = StoreKey::loadOrCreate(keychain, service, account);

    EXPECT_FALSE(loaded.made);
    EXPECT_EQ(loaded.key.bytes(), bytes(32, '\x5a'));
    EXPECT_FALSE(keychain.written.has_value());
}

TEST(StoreKeyRules, NoItemMakesAFreshRandomKeyAndAddsIt)
{
    ScriptedKeychain keychain;
    keychain.readAnswer = {Outcome::notFound, 1, QStringLiteral("Entry not found"), {}};

    const StoreKey::Loaded first = StoreKey::loadOrCreate(keychain, service, account);
    ASSERT_TRUE(keychain.written.has_value());
    EXPECT_TRUE(first.made);
    EXPECT_EQ(*keychain.written, first.key.bytes());
    EXPECT_EQ(keychain.written->size(), 32);
    EXPECT_EQ(keychain.writtenService, service);
    EXPECT_EQ(keychain.writtenAccount, account);

    const StoreKey::Loaded second = StoreKey::loadOrCreate(keychain, service, account);
    EXPECT_NE(first.key, second.key);
}

struct RefusedCase {
    const char* name;
    KeychainAnswer read;
    KeychainAnswer write;
    int status;
    QString error;
    bool writes;
};

class StoreKeyRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(StoreKeyRefused, ThrowsTheKeychainsStatusAndMessageAndNeverReplacesAnItem)
{
    const RefusedCase& c = GetParam();
    ScriptedKeychain keychain;
    keychain.readAnswer = c.read;
    keychain.writeAnswer = c.write;

    try {
        StoreKey::loadOrCreate(keychain, service, account);
        FAIL() << "no failure";
    } catch (const StoreKey::Failure& failure) {
        EXPECT_EQ(failure.status(), c.status);
        EXPECT_EQ(failure.phrase(), failurePhrase(c.error));
        EXPECT_EQ(failure.phrase().english(),
                  QStringLiteral("The keyring would not give Corvane its key: ") + c.error);
        EXPECT_EQ(Phrase::of(failure), failure.phrase());
    }
    EXPECT_EQ(keychain.written.has_value(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreKeyRefused,
    ::testing::Values(
        RefusedCase{"lookupFails",
                    {Outcome::failed, 7, QStringLiteral("Cannot autolaunch D-Bus"), {}},
                    {},
                    7,
                    QStringLiteral("Cannot autolaunch D-Bus"),
                    false},
        RefusedCase{"lookupFailsWithoutMessage",
                    {Outcome::failed, 4, {}, {}},
                    {},
                    4,
                    QStringLiteral("error 4"),
                    false},
        RefusedCase{"storedItemTooShort",
                    {Outcome::done, 0, {}, bytes(16, 'a')},
                    {},
                    0,
                    QStringLiteral("error 0"),
                    false},
        RefusedCase{"storedItemTooLong",
                    {Outcome::done, 0, {}, bytes(33, 'a')},
                    {},
                    0,
                    QStringLiteral("error 0"),
                    false},
        RefusedCase{
            "storedItemEmpty", {Outcome::done, 0, {}, {}}, {}, 0, QStringLiteral("error 0"), false},
        RefusedCase{"addingFails",
                    {Outcome::notFound, 1, QStringLiteral("Entry not found"), {}},
                    {Outcome::failed, 3, QStringLiteral("Access to keychain denied"), {}},
                    3,
                    QStringLiteral("Access to keychain denied"),
                    true}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(StoreKeyRules, TheApplicationsItemIsNamedForCorvane)
{
    EXPECT_EQ(StoreKey::service(), QStringLiteral("corvane.Corvane.store"));
    EXPECT_EQ(StoreKey::account(), QStringLiteral("store"));
}
