#include "engine/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

std::optional<Settings> read(const char* json)
{
    return Settings::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

TEST(SettingsJson, roundTripsAndLeavesAbsentTextsOut)
{
    Settings s;
    const QJsonObject plain = s.toJson();
    EXPECT_EQ(plain.keys(), QStringList{QStringLiteral("autoEnable")});
    EXPECT_EQ(Settings::fromJson(plain), s);

    s.autoEnable = true;
    s.language = QStringLiteral("German");
    s.updateApplyFailed = QStringLiteral("1.2.3");
    const QJsonObject full = s.toJson();
    EXPECT_FALSE(full.contains(QStringLiteral("updateApplyAttempted")));
    EXPECT_EQ(Settings::fromJson(full), s);
}

TEST(SettingsJson, readsNullAsAbsentAndIgnoresUnknownKeys)
{
    const auto s =
        read(R"({"autoEnable":false,"language":null,"updateApplyAttempted":"2.0","x":1})");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->autoEnable);
    EXPECT_EQ(s->language, std::nullopt);
    EXPECT_EQ(s->updateApplyAttempted, QStringLiteral("2.0"));
}

class BadSettingsJson : public ::testing::TestWithParam<const char*> {};

TEST_P(BadSettingsJson, failsToRead)
{
    EXPECT_FALSE(read(GetParam()).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Documents, BadSettingsJson,
                         ::testing::Values(R"({})", R"({"language":"German"})",
                                           R"({"autoEnable":"true"})", R"({"autoEnable":1})",
                                           R"({"autoEnable":true,"language":3})",
                                           R"({"autoEnable":true,"updateApplyFailed":false})",
                                           R"({"autoEnable":true,"updateApplyAttempted":{}})"));

TEST(SettingsJson, notAnObjectFails)
{
    EXPECT_FALSE(Settings::fromJson(QJsonValue(true)).has_value());
    EXPECT_FALSE(Settings::fromJson(QJsonArray()).has_value());
}

} // namespace
