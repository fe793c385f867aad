/*
 * Checks how Settings turns into JSON and back: what is written, what may be missing, and which
 * documents are turned down. The tests go through toJson() and fromJson(), and read() feeds the
 * latter from literal text.
 */
#include "engine/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

std::optional<Settings> read(const char* json)
{
    // Text that is not JSON becomes an empty object here, and fails for its missing autoEnable
    // like the "{}" case below.
    return Settings::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

TEST(SettingsJson, roundTripsAndLeavesAbsentTextsOut)
{
    Settings s;
    const QJsonObject plain = s.toJson();
    // Default settings write just the two switches; the optional texts appear once they are set.
    EXPECT_EQ(plain.keys(),
              (QStringList{QStringLiteral("autoEnable"), QStringLiteral("notifications")}));
    EXPECT_EQ(Settings::fromJson(plain), s);

    s.autoEnable = true;
    s.language = QStringLiteral("German");
    s.updateApplyFailed = QStringLiteral("1.2.3");
    s.notifications = false;
    const QJsonObject full = s.toJson();
    EXPECT_FALSE(full.contains(QStringLiteral("updateApplyAttempted")));
    EXPECT_EQ(Settings::fromJson(full), s);
}

TEST(SettingsJson, readsNullAsAbsentAndIgnoresUnknownKeys)
{
    // A null and a missing key must read the same, while "x" must not make the document fail.
    const auto s =
        read(R"({"autoEnable":false,"language":null,"updateApplyAttempted":"2.0","x":1})");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->autoEnable);
    EXPECT_EQ(s->language, std::nullopt);
    EXPECT_EQ(s->updateApplyAttempted, QStringLiteral("2.0"));
}

// Files written before notifications could be switched off still read, with
// them on.
TEST(SettingsJson, notificationsAreOnUnlessTheFileSaysOff)
{
    const auto older = read(R"({"autoEnable":true,"language":"German"})");
    ASSERT_TRUE(older);
    EXPECT_TRUE(older->notifications);
    EXPECT_EQ(older->language, QStringLiteral("German"));
    const auto off = read(R"({"autoEnable":false,"notifications":false})");
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->notifications);
}

class BadSettingsJson : public ::testing::TestWithParam<const char*> {};

TEST_P(BadSettingsJson, failsToRead)
{
    EXPECT_FALSE(read(GetParam()).has_value()) << GetParam();
}

// The first two lack autoEnable, which is required. The others hold a value of the wrong type,
// which must fail the whole document and not fall back to a default.
INSTANTIATE_TEST_SUITE_P(Documents, BadSettingsJson,
                         ::testing::Values(R"({})", R"({"language":"German"})",
                                           R"({"autoEnable":"true"})", R"({"autoEnable":1})",
                                           R"({"autoEnable":true,"language":3})",
                                           R"({"autoEnable":true,"updateApplyFailed":false})",
                                           R"({"autoEnable":true,"updateApplyAttempted":{}})",
                                           R"({"autoEnable":true,"notifications":"no"})"));

TEST(SettingsJson, notAnObjectFails)
{
    // Valid JSON of another kind must fail as well, even an empty array.
    EXPECT_FALSE(Settings::fromJson(QJsonValue(true)).has_value());
    EXPECT_FALSE(Settings::fromJson(QJsonArray()).has_value());
}

} // namespace
