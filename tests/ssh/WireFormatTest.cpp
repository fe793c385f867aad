#include "ssh/WireFormat.h"

#include "ssh/SSHKey.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

template <typename F> std::optional<SSHKey::Failure::Case> failureOf(F f)
{
    try {
        f();
    } catch (const SSHKey::Failure& failure) {
        return failure.which();
    }
    return std::nullopt;
}

TEST(WireReader, takeLeavesTheReaderAloneWhenBytesRunOut)
{
    WireReader r(hex("0102030405"));
    EXPECT_EQ(r.take(6), std::nullopt);
    EXPECT_EQ(r.take(0xFFFFFFFFull), std::nullopt);
    EXPECT_EQ(r.take(2), hex("0102"));
    EXPECT_EQ(r.remaining(), 3);
    EXPECT_EQ(r.take(3), hex("030405"));
    EXPECT_EQ(r.take(0), QByteArray());
    EXPECT_EQ(r.take(1), std::nullopt);
}

TEST(WireReader, readsBigEndianIntegersAndUtf8Strings)
{
    WireReader r(hex("deadbeef"
                     "00000005"
                     "68c3a96c6c"
                     "00000000"));
    EXPECT_EQ(r.uint32(), 0xdeadbeefu);
    EXPECT_EQ(r.string(), QStringLiteral("héll"));
    EXPECT_EQ(r.string(), QString());
    EXPECT_EQ(r.remaining(), 0);
}

struct BadWire {
    const char* name;
    const char* bytes;
};

class WireReaderDamage : public ::testing::TestWithParam<BadWire> {};

TEST_P(WireReaderDamage, isDamaged)
{
    EXPECT_EQ(failureOf([&] {
                  WireReader r(hex(GetParam().bytes));
                  r.string();
              }),
              SSHKey::Failure::damaged);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WireReaderDamage,
                         ::testing::Values(BadWire{"empty", ""}, BadWire{"shortLength", "000000"},
                                           BadWire{"pastTheEnd", "00000004616263"},
                                           BadWire{"hugeLength", "ffffffff61"},
                                           BadWire{"notUtf8", "00000002c328"},
                                           BadWire{"loneSurrogate", "00000003eda080"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DerCase {
    const char* name;
    const char* bytes;
    const char* content; // nullptr: damaged
};

class DerElement : public ::testing::TestWithParam<DerCase> {};

TEST_P(DerElement, readsOneIntegerElement)
{
    std::optional<QByteArray> content;
    const auto failure =
        failureOf([&] { content = DERReader(hex(GetParam().bytes)).element(0x02); });
    if (GetParam().content) {
        ASSERT_FALSE(failure);
        EXPECT_EQ(content, hex(GetParam().content));
    } else {
        EXPECT_EQ(failure, SSHKey::Failure::damaged);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Elements, DerElement,
    ::testing::Values(DerCase{"shortForm", "0203010001", "010001"},
                      DerCase{"longForm", "02810301000199", "010001"},
                      DerCase{"twoLengthBytes", "0282000201ff", "01ff"},
                      DerCase{"zeroLengthBytes", "0280", ""}, DerCase{"empty", "0200", ""},
                      DerCase{"wrongTag", "0303010001", nullptr}, DerCase{"oneByte", "02", nullptr},
                      DerCase{"nothing", "", nullptr}, DerCase{"contentPastEnd", "020401", nullptr},
                      DerCase{"fiveLengthBytes", "02850000000001ff", nullptr},
                      DerCase{"lengthBytesMissing", "028201", nullptr},
                      DerCase{"hugeLength", "0284ffffffff00", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DerReader, advancesPastEachElement)
{
    DERReader r(hex("3006"
                    "020101"
                    "020102"));
    DERReader inner(r.element(0x30));
    EXPECT_EQ(inner.element(0x02), hex("01"));
    EXPECT_EQ(inner.element(0x02), hex("02"));
    EXPECT_EQ(failureOf([&] { inner.element(0x02); }), SSHKey::Failure::damaged);
}

struct MpintCase {
    const char* in;
    const char* out;
};

class Mpint : public ::testing::TestWithParam<MpintCase> {};

TEST_P(Mpint, isMinimalAndUnsigned)
{
    EXPECT_EQ(WireWriter().mpint(hex(GetParam().in)).data(), hex(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(
    Values, Mpint,
    ::testing::Values(MpintCase{"010001", "00000003010001"},
                      MpintCase{"00010001", "00000003010001"}, MpintCase{"0080", "000000020080"},
                      MpintCase{"80", "000000020080"}, MpintCase{"000000ff01", "0000000300ff01"},
                      MpintCase{"", "00000000"}, MpintCase{"0000", "00000000"}));

TEST(WireWriter, writesStringsWithTheirLength)
{
    EXPECT_EQ(WireWriter().string(QStringLiteral("ssh-rsa")).uint32(7).bytes({}).data(),
              hex("000000077373682d727361"
                  "00000007"
                  "00000000"));
}

} // namespace
