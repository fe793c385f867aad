#include "ssh/SSHKey.h"

#include "language/Language.h"
#include "ssh/WireFormat.h"

#include <QRandomGenerator>
#include <optional>
#include <gtest/gtest.h>

using namespace corvane;
using Case = SSHKey::Failure::Case;

namespace {

const QByteArray kMagic = QByteArrayLiteral("openssh-key-v1\0");

// Pieces of an OpenSSH container, each changeable by a test.
struct Container {
    QByteArray magic = kMagic;
    QString cipher = QStringLiteral("none");
    QString kdf = QStringLiteral("none");
    QByteArray kdfOptions;
    quint32 count = 1;
    QString type = QStringLiteral("ssh-ed25519");
    quint32 check1 = 0x11223344;
    quint32 check2 = 0x11223344;
    int keyFields = 2;
    QString comment = QStringLiteral("me@box");
    // The type inside the public blob, when not the section's.
    std::optional<QString> blobType;

    QByteArray blob() const
    {
        return WireWriter().string(blobType.value_or(type)).bytes(QByteArray(32, 'P')).data();
    }

    QByteArray bytes() const
    {
        WireWriter section;
        section.uint32(check1).uint32(check2).string(type);
        for (int i = 0; i < keyFields; ++i)
            section.bytes(QByteArray(i == 1 ? 64 : 32, char('a' + i)));
        section.string(comment);
        QByteArray s = section.data();
        for (char pad = 1; s.size() % 8; ++pad)
            s.append(pad);
        return WireWriter()
            .raw(magic)
            .string(cipher)
            .string(kdf)
            .bytes(kdfOptions)
            .uint32(count)
            .bytes(blob())
            .bytes(s)
            .data();
    }
};

QString armour(const QByteArray& body, const QString& label = QStringLiteral("OPENSSH PRIVATE KEY"),
               const QString& headers = {})
{
    QString text = QStringLiteral("-----BEGIN ") + label + QStringLiteral("-----\n") + headers;
    const QByteArray b64 = body.toBase64();
    for (qsizetype i = 0; i < b64.size(); i += 64)
        text += QString::fromLatin1(b64.mid(i, 64)) + QLatin1Char('\n');
    return text + QStringLiteral("-----END ") + label + QStringLiteral("-----\n");
}

std::optional<SSHKey::Failure> failureOf(const QString& text)
{
    try {
        SSHKey::parse(text);
    } catch (const SSHKey::Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

// A tiny PKCS#1 structure: only the version, n and e are read.
QByteArray pkcs1(const QByteArray& n, const QByteArray& e)
{
    const auto integer = [](const QByteArray& v) -> QByteArray {
        return QByteArray(1, 0x02) + QByteArray(1, char(v.size())) + v;
    };
    const QByteArray inner =
        integer(QByteArray(1, 0)) + integer(n) + integer(e) + integer(QByteArray(1, 7));
    QByteArray seq(1, 0x30);
    seq.append(char(0x81));
    seq.append(char(inner.size()));
    return seq + inner;
}

TEST(SSHKeyGenerate, parsesBackToAnEqualKeyWithSeventyCharacterLines)
{
    const SSHKey key = SSHKey::generate(QStringLiteral("Corvane@test"));
    EXPECT_EQ(key.algorithm, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(key.bits, 256);
    EXPECT_EQ(key.kind(), QStringLiteral("ED25519"));
    EXPECT_EQ(key.comment, QStringLiteral("Corvane@test"));
    EXPECT_EQ(SSHKey::parse(key.pem), key);

    QStringList lines = key.pem.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.takeLast(), QString()); // one final line feed
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----"));
    EXPECT_EQ(lines.takeLast(), QStringLiteral("-----END OPENSSH PRIVATE KEY-----"));
    ASSERT_GE(lines.size(), 2);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 70);
    EXPECT_LE(lines.last().size(), 70);
    EXPECT_GT(lines.last().size(), 0);

    // The blob is the standard Ed25519 public blob.
    WireReader blob(key.publicBlob);
    EXPECT_EQ(blob.string(), QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(blob.field().size(), 32);
    EXPECT_EQ(blob.remaining(), 0);
}

TEST(SSHKeyGenerate, makesADifferentKeyEachTime)
{
    EXPECT_NE(SSHKey::generate({}).publicBlob, SSHKey::generate({}).publicBlob);
    EXPECT_EQ(SSHKey::parse(SSHKey::generate(QStringLiteral("ünï")).pem).comment,
              QStringLiteral("ünï"));
}

TEST(SSHKeyParse, trimsTheTextAroundTheArmour)
{
    const QString pem = armour(Container().bytes());
    const SSHKey key =
        SSHKey::parse(QStringLiteral("  \n\t\n") + pem + QStringLiteral("\n \r\n\u2028"));
    EXPECT_EQ(key.pem, pem);
    EXPECT_EQ(key.comment, QStringLiteral("me@box"));
    EXPECT_EQ(key.publicBlob, Container().blob());
}

TEST(SSHKeyParse, skipsHeadersAndBlankLinesInsideTheArmour)
{
    QString pem = armour(Container().bytes(), QStringLiteral("OPENSSH PRIVATE KEY"),
                         QStringLiteral("Comment: a header\n\n"));
    pem.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    EXPECT_NO_THROW(SSHKey::parse(pem));
}

struct FailureCase {
    const char* name;
    std::function<QString()> text;
    Case expected;
    const char* kind = "";
};

class SSHKeyFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SSHKeyFailure, givesExactlyOneFailureCase)
{
    const auto failure = failureOf(GetParam().text());
    ASSERT_TRUE(failure) << "parsed";
    EXPECT_EQ(failure->which(), GetParam().expected);
    EXPECT_EQ(failure->kind(), QLatin1String(GetParam().kind));
}

Container with(std::function<void(Container&)> change)
{
    Container c;
    change(c);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SSHKeyFailure,
    ::testing::Values(
        FailureCase{"empty", [] { return QString(); }, Case::notAKey},
        FailureCase{"publicLine", [] { return SSHKey::generate({}).publicLine(); }, Case::notAKey},
        FailureCase{"plainPkcs8",
                    [] { return armour(QByteArray(40, 'x'), QStringLiteral("PRIVATE KEY")); },
                    Case::notAKey},
        FailureCase{
            "noEndMarker",
            [] { return armour(Container().bytes()).section(QStringLiteral("-----END"), 0, 0); },
            Case::notAKey},
        FailureCase{
            "encryptedPkcs8",
            [] { return armour(QByteArray(40, 'x'), QStringLiteral("ENCRYPTED PRIVATE KEY")); },
            Case::encrypted},
        FailureCase{"encryptedPkcs1",
                    [] {
                        return armour(
                            QByteArray(40, 'x'), QStringLiteral("RSA PRIVATE KEY"),
                            QStringLiteral("Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n"));
                    },
                    Case::encrypted},
        FailureCase{"passphrase",
                    [] {
                        return armour(with([](Container& c) {
                                          c.cipher = QStringLiteral("aes256-ctr");
                                          c.kdf = QStringLiteral("bcrypt");
                                          c.kdfOptions = QByteArray(24, 's');
                                          c.check2 = 0; // garbage when not decrypted
                                      }).bytes());
                    },
                    Case::encrypted},
        FailureCase{"kdfOnly",
                    [] {
                        return armour(
                            with([](Container& c) { c.kdf = QStringLiteral("bcrypt"); }).bytes());
                    },
                    Case::encrypted},
        FailureCase{"twoKeys",
                    [] { return armour(with([](Container& c) { c.count = 2; }).bytes()); },
                    Case::unsupported, "multi-key"},
        FailureCase{"hugeKeyCount",
                    [] { return armour(with([](Container& c) { c.count = 0xFFFFFFFF; }).bytes()); },
                    Case::unsupported, "multi-key"},
        FailureCase{"noKeys",
                    [] { return armour(with([](Container& c) { c.count = 0; }).bytes()); },
                    Case::unsupported, "multi-key"},
        FailureCase{"dss",
                    [] {
                        return armour(with([](Container& c) {
                                          c.type = QStringLiteral("ssh-dss");
                                          c.keyFields = 5;
                                      }).bytes());
                    },
                    Case::unsupported, "ssh-dss"},
        // A type is one of the names Corvane reads, written alike in the blob.
        FailureCase{"unknownEcdsaCurve",
                    [] {
                        return armour(with([](Container& c) {
                                          c.type = QStringLiteral("ecdsa-sha2-nistp999");
                                          c.keyFields = 3;
                                      }).bytes());
                    },
                    Case::unsupported, "ecdsa-sha2-nistp999"},
        FailureCase{"typeWithALineFeed",
                    [] {
                        return armour(with([](Container& c) {
                                          c.type = QStringLiteral("ecdsa-sha2-\nssh-ed25519 AAAA");
                                          c.keyFields = 3;
                                      }).bytes());
                    },
                    Case::damaged},
        FailureCase{"typeWithASpace",
                    [] {
                        return armour(with([](Container& c) {
                                          c.type = QStringLiteral("ssh-ed25519 x");
                                      }).bytes());
                    },
                    Case::damaged},
        FailureCase{"typeWithATab",
                    [] {
                        return armour(with([](Container& c) {
                                          c.type = QStringLiteral("ssh-ed25519\t");
                                      }).bytes());
                    },
                    Case::damaged},
        FailureCase{"typeWithANul",
                    [] {
                        return armour(with([](Container& c) {
                                          c.type = QStringLiteral("ssh-ed25519") + QChar(0);
                                      }).bytes());
                    },
                    Case::damaged},
        FailureCase{"typeNotAscii",
                    [] {
                        return armour(with([](Container& c) {
                                          c.type = QStringLiteral("ssh-\u00e9d25519");
                                      }).bytes());
                    },
                    Case::damaged},
        FailureCase{"emptyType",
                    [] { return armour(with([](Container& c) { c.type.clear(); }).bytes()); },
                    Case::damaged},
        FailureCase{
            "typeOfSixtyFiveCharacters",
            [] { return armour(with([](Container& c) { c.type = QString(65, u'x'); }).bytes()); },
            Case::damaged},
        FailureCase{"typeOtherThanTheBlobs",
                    [] {
                        return armour(with([](Container& c) {
                                          c.type = QStringLiteral("ecdsa-sha2-nistp256");
                                          c.blobType = QStringLiteral("ssh-ed25519");
                                          c.keyFields = 3;
                                      }).bytes());
                    },
                    Case::damaged},
        FailureCase{"blobTypeWithALineFeed",
                    [] {
                        return armour(with([](Container& c) {
                                          c.blobType = QStringLiteral("ssh-ed25519\nssh-rsa AAAA");
                                      }).bytes());
                    },
                    Case::damaged},
        FailureCase{"checkints",
                    [] { return armour(with([](Container& c) { c.check2 ^= 1; }).bytes()); },
                    Case::damaged},
        FailureCase{"badMagic",
                    [] { return armour(with([](Container& c) { c.magic[3] = 'X'; }).bytes()); },
                    Case::damaged},
        FailureCase{"fieldsMissing",
                    [] {
                        return armour(with([](Container& c) {
                                          c.type = QStringLiteral("ssh-rsa");
                                          c.keyFields = 2;
                                      }).bytes());
                    },
                    Case::damaged},
        FailureCase{"truncatedBase64",
                    []() -> QString {
                        const QString pem = armour(Container().bytes());
                        const qsizetype end = pem.indexOf(QStringLiteral("-----END"));
                        return pem.left(end - 30) + QStringLiteral("\n") + pem.mid(end);
                    },
                    Case::damaged},
        FailureCase{"truncatedAtAQuantum",
                    [] {
                        const QByteArray body = Container().bytes();
                        return armour(body.left(body.size() - body.size() % 3 - 30));
                    },
                    Case::damaged},
        FailureCase{
            "notBase64",
            [] {
                return QStringLiteral(
                    "-----BEGIN OPENSSH PRIVATE KEY-----\nab*d\n-----END OPENSSH PRIVATE KEY-----");
            },
            Case::damaged},
        FailureCase{
            "emptyBody",
            [] {
                return QStringLiteral(
                    "-----BEGIN OPENSSH PRIVATE KEY-----\n-----END OPENSSH PRIVATE KEY-----");
            },
            Case::damaged},
        FailureCase{"lengthPastEnd",
                    [] {
                        QByteArray b = Container().bytes();
                        b[kMagic.size()] = char(0x7f); // cipher name length
                        return armour(b);
                    },
                    Case::damaged},
        FailureCase{
            "pkcs1NotASequence",
            [] { return armour(QByteArray::fromHex("020101"), QStringLiteral("RSA PRIVATE KEY")); },
            Case::damaged},
        FailureCase{"pkcs1ZeroModulus",
                    [] {
                        return armour(pkcs1(QByteArray(1, 0), QByteArray::fromHex("010001")),
                                      QStringLiteral("RSA PRIVATE KEY"));
                    },
                    Case::damaged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SSHKeyParse, randomBytesAndMutationsNeverEscapeAsAnythingButAFailure)
{
    QRandomGenerator random(20261216);
    const QByteArray good = Container().bytes();
    for (int round = 0; round < 3000; ++round) {
        QByteArray body = good;
        const int edits = 1 + int(random.bounded(4));
        for (int i = 0; i < edits; ++i)
            body[int(random.bounded(int(body.size())))] = char(random.bounded(256));
        if (round % 3 == 0)
            body.truncate(int(random.bounded(int(body.size()))));
        if (round % 5 == 0) {
            body.resize(int(random.bounded(200)));
            random.fillRange(reinterpret_cast<quint32*>(body.data()), body.size() / 4);
        }
        try {
            SSHKey::parse(armour(body));
        } catch (const SSHKey::Failure&) {
        } catch (...) {
            FAIL() << "round " << round << " threw something else";
        }
    }
}

TEST(SSHKeyPkcs1, buildsTheRsaBlobFromModulusAndExponent)
{
    QByteArray n(256, '\x5a');
    n[0] = char(0xC1); // top bit set: DER puts a sign byte in front
    const QByteArray derN = QByteArray(1, 0) + n;
    const QByteArray e = QByteArray::fromHex("010001");
    QByteArray structure;
    {
        // Long-form lengths throughout, as a real 2048-bit key has.
        const auto integer = [](const QByteArray& v) -> QByteArray {
            const QByteArray length = v.size() < 128 ? QByteArray(1, char(v.size()))
                                                     : QByteArray::fromHex("82") +
                                                           QByteArray(1, char(v.size() >> 8)) +
                                                           QByteArray(1, char(v.size() & 0xff));
            return QByteArray::fromHex("02") + length + v;
        };
        const QByteArray inner = integer(QByteArray(1, 0)) + integer(derN) + integer(e);
        structure = QByteArray(1, 0x30) + QByteArray(1, char(0x82)) +
                    QByteArray(1, char(inner.size() >> 8)) +
                    QByteArray(1, char(inner.size() & 0xff)) + inner;
    }
    const QString pem = armour(structure, QStringLiteral("RSA PRIVATE KEY"));
    const SSHKey key = SSHKey::parse(QStringLiteral("\n") + pem);
    EXPECT_EQ(key.algorithm, QStringLiteral("ssh-rsa"));
    EXPECT_EQ(key.comment, QString());
    EXPECT_EQ(key.bits, 2048);
    EXPECT_EQ(key.kind(), QStringLiteral("RSA 2048"));
    EXPECT_EQ(key.pem, pem);
    WireReader blob(key.publicBlob);
    EXPECT_EQ(blob.string(), QStringLiteral("ssh-rsa"));
    EXPECT_EQ(blob.field(), QByteArray::fromHex("010001"));
    const QByteArray mpintN = blob.field();
    EXPECT_EQ(mpintN.size(), 257);
    EXPECT_EQ(mpintN.at(0), 0);
    EXPECT_EQ(mpintN.mid(1), n);
}

struct BitsCase {
    const char* algorithm;
    int bits;
    const char* kind;
};

class SSHKeyBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(SSHKeyBits, comeFromTheAlgorithmName)
{
    SSHKey key;
    key.algorithm = QLatin1String(GetParam().algorithm);
    key.bits = SSHKey::bitsOf({}, key.algorithm);
    EXPECT_EQ(key.bits, GetParam().bits);
    EXPECT_EQ(key.kind(), QLatin1String(GetParam().kind));
}

INSTANTIATE_TEST_SUITE_P(Algorithms, SSHKeyBits,
                         ::testing::Values(BitsCase{"ecdsa-sha2-nistp256", 256, "ECDSA 256"},
                                           BitsCase{"ecdsa-sha2-nistp521", 521, "ECDSA 521"},
                                           BitsCase{"ecdsa-sha2-nistpx", 0, "ECDSA 0"},
                                           BitsCase{"ecdsa-sha2-nistp", 0, "ECDSA 0"},
                                           BitsCase{"sk-ecdsa", 0, "sk-ecdsa"},
                                           BitsCase{"ssh-ed25519", 256, "ED25519"}));

TEST(SSHKeyBits, rsaCountsTheModulusBits)
{
    const auto bits = [](const char* nHex) {
        return SSHKey::bitsOf(WireWriter()
                                  .string(QStringLiteral("ssh-rsa"))
                                  .bytes(QByteArray::fromHex("03"))
                                  .bytes(QByteArray::fromHex(nHex))
                                  .data(),
                              QStringLiteral("ssh-rsa"));
    };
    EXPECT_EQ(bits("00ff"), 8);
    EXPECT_EQ(bits("0001ff"), 9);
    EXPECT_EQ(bits("7f00"), 15);
    EXPECT_THROW(bits("0000"), SSHKey::Failure);
    EXPECT_THROW(SSHKey::bitsOf(QByteArray::fromHex("0000"), QStringLiteral("ssh-rsa")),
                 SSHKey::Failure);
}

TEST(SSHKeyLines, authorizedKeysLineRestrictsTheKeyToOneTunnel)
{
    const SSHKey key = SSHKey::generate(QStringLiteral("Corvane@box"));
    const QString pub = key.publicLine();
    EXPECT_TRUE(pub.startsWith(QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI")));
    EXPECT_TRUE(pub.endsWith(QStringLiteral(" Corvane@box")));
    EXPECT_EQ(key.authorizedKeysLine(Direction::forward, 5432),
              QStringLiteral("restrict,port-forwarding,command=\"false\","
                             "permitopen=\"localhost:5432\",permitlisten=\"NONE:1\" ") +
                  pub);
    EXPECT_EQ(key.authorizedKeysLine(Direction::reverse, 8080),
              QStringLiteral("restrict,port-forwarding,command=\"false\","
                             "permitopen=\"255.255.255.255:1\",permitlisten=\"localhost:8080\" ") +
                  pub);
    SSHKey bare = key;
    bare.comment.clear();
    EXPECT_EQ(bare.publicLine(), pub.section(QLatin1Char(' '), 0, 1));
}

// The exact line for each kind: the one forwarding it allows, and an entry
// nothing can use on the side it does not use.
TEST(SSHKeyLines, authorizedKeysLineForEachKind)
{
    const SSHKey key = SSHKey::generate(QStringLiteral("Corvane@box"));
    const QString pub = key.publicLine();
    struct Row {
        SSHKey::Tunnel tunnel;
        const char* options;
    };
    const Row rows[] = {
        {{Direction::forward, 5432, {}, {}},
         R"(permitopen="localhost:5432",permitlisten="NONE:1")"},
        {{Direction::forward, 5432, QStringLiteral("db.internal"), {}},
         R"(permitopen="db.internal:5432",permitlisten="NONE:1")"},
        {{Direction::forward, 5432, QStringLiteral("10.0.0.9"), {}},
         R"(permitopen="10.0.0.9:5432",permitlisten="NONE:1")"},
        {{Direction::forward, 5432, QStringLiteral("fd00::9"), {}},
         R"(permitopen="[fd00::9]:5432",permitlisten="NONE:1")"},
        {{Direction::reverse, 8080, {}, {}},
         R"(permitopen="255.255.255.255:1",permitlisten="localhost:8080")"},
        {{Direction::reverse, 8080, QStringLiteral("printer.lan"), QStringLiteral("all")},
         R"(permitopen="255.255.255.255:1",permitlisten="*:8080")"},
        {{Direction::reverse, 8080, {}, QStringLiteral("192.168.1.5")},
         R"(permitopen="255.255.255.255:1",permitlisten="192.168.1.5:8080")"},
        {{Direction::reverse, 8080, {}, QStringLiteral("fd00::5")},
         R"(permitopen="255.255.255.255:1",permitlisten="[fd00::5]:8080")"},
        {{Direction::socks, 0, {}, {}}, R"(permitopen="*:*",permitlisten="NONE:1")"},
        {{Direction::reverseSocks, 1080, {}, {}},
         R"(permitopen="255.255.255.255:1",permitlisten="localhost:1080")"},
        {{Direction::reverseSocks, 1080, {}, QStringLiteral("all")},
         R"(permitopen="255.255.255.255:1",permitlisten="*:1080")"},
        {{Direction::reverseSocks, 1080, {}, QStringLiteral("fd00::5")},
         R"(permitopen="255.255.255.255:1",permitlisten="[fd00::5]:1080")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        EXPECT_EQ(key.authorizedKeysLine(row.tunnel),
                  QStringLiteral("restrict,port-forwarding,command=\"false\",") +
                      QString::fromUtf8(row.options) + u' ' + pub);
    }
}

// Dropbear takes neither restrict nor permitlisten: the line turns off what
// it can by name, and only a forward entry's target can be named.
TEST(SSHKeyLines, dropbearLineForEachKind)
{
    const SSHKey key = SSHKey::generate(QStringLiteral("Corvane@box"));
    const QString pub = key.publicLine();
    const QString off =
        QStringLiteral("no-pty,no-agent-forwarding,no-X11-forwarding,command=\"false\"");
    struct Row {
        SSHKey::Tunnel tunnel;
        const char* open;
    };
    const Row rows[] = {
        {{Direction::forward, 5432, {}, {}}, R"(,permitopen="localhost:5432")"},
        {{Direction::forward, 5432, QStringLiteral("fd00::9"), {}},
         R"(,permitopen="[fd00::9]:5432")"},
        {{Direction::reverse, 8080, {}, QStringLiteral("all")},
         R"(,permitopen="255.255.255.255:1")"},
        {{Direction::socks, 0, {}, {}}, ""},
        {{Direction::reverseSocks, 1080, {}, {}}, R"(,permitopen="255.255.255.255:1")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(directionText(row.tunnel.direction).toStdString());
        EXPECT_EQ(key.dropbearKeysLine(row.tunnel), off + QString::fromUtf8(row.open) + u' ' + pub);
    }
}

TEST(SSHKeyLines, nameTheTypeInsideTheBlobAndNothingSetBesideIt)
{
    SSHKey key = SSHKey::generate(QStringLiteral("me@box"));
    const QString pub = key.publicLine();
    key.algorithm = QStringLiteral("ssh-ed25519\nssh-ed25519 AAAAC3Nza other@box");
    EXPECT_EQ(key.publicLine(), pub);
    // A blob that names no type Corvane reads gives no line at all.
    key.publicBlob = WireWriter()
                         .string(QStringLiteral("ssh-ed25519\nssh-ed25519 AAAAC3Nza"))
                         .bytes(QByteArray(32, 'P'))
                         .data();
    EXPECT_EQ(key.publicLine(), QString());
    EXPECT_EQ(key.authorizedKeysLine(Direction::forward, 22), QString());
    key.publicBlob.clear();
    EXPECT_EQ(key.authorizedKeysLine(Direction::reverse, 22), QString());
}

struct CommentCase {
    const char* name;
    QString comment;
    QString kept;
};

class SSHKeyComment : public ::testing::TestWithParam<CommentCase> {
protected:
    // Nothing in the line may end it early.
    static void expectOneCleanLine(const QString& line)
    {
        for (QChar c : line) {
            const char16_t u = c.unicode();
            EXPECT_FALSE(u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
                << "U+" << std::hex << int(u) << " in " << line.toStdString();
        }
    }

    static QString prefix(Direction direction)
    {
        return direction == Direction::forward
                   ? QStringLiteral("restrict,port-forwarding,command=\"false\","
                                    "permitopen=\"localhost:22\",permitlisten=\"NONE:1\" ")
                   : QStringLiteral(
                         "restrict,port-forwarding,command=\"false\","
                         "permitopen=\"255.255.255.255:1\",permitlisten=\"localhost:22\" ");
    }
};

TEST_P(SSHKeyComment, inAPastedKeyCannotAddALineToTheAuthorizedLine)
{
    Container pasted;
    pasted.comment = GetParam().comment;
    const SSHKey key = SSHKey::parse(armour(pasted.bytes()));
    EXPECT_EQ(key.comment, GetParam().kept);
    const QString pub =
        QStringLiteral("ssh-ed25519 ") + QString::fromLatin1(pasted.blob().toBase64()) +
        (GetParam().kept.isEmpty() ? QString() : QLatin1Char(' ') + GetParam().kept);
    EXPECT_EQ(key.publicLine(), pub);
    for (const Direction direction : {Direction::forward, Direction::reverse}) {
        const QString line = key.authorizedKeysLine(direction, 22);
        EXPECT_EQ(line, prefix(direction) + pub);
        expectOneCleanLine(line);
    }
}

TEST_P(SSHKeyComment, setDirectlyIsCleanedWhenTheLineIsWritten)
{
    SSHKey key = SSHKey::generate(QStringLiteral("plain"));
    key.comment = GetParam().comment;
    const QString pub = key.publicLine();
    EXPECT_EQ(pub.section(QLatin1Char(' '), 2), GetParam().kept);
    expectOneCleanLine(key.authorizedKeysLine(Direction::forward, 22));
    expectOneCleanLine(key.authorizedKeysLine(Direction::reverse, 22));
    // A generated key keeps the same cleaned comment it writes into its own text.
    const SSHKey made = SSHKey::generate(GetParam().comment);
    EXPECT_EQ(made.comment, GetParam().kept);
    EXPECT_EQ(SSHKey::parse(made.pem), made);
}

const QString kSecondKey = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOther other@box");

INSTANTIATE_TEST_SUITE_P(
    Controls, SSHKeyComment,
    ::testing::Values(
        CommentCase{"lineFeedAndSecondKey", QStringLiteral("me@box\n") + kSecondKey,
                    QStringLiteral("me@box") + kSecondKey},
        CommentCase{"carriageReturn", QStringLiteral("me\r@box"), QStringLiteral("me@box")},
        CommentCase{"crlfAtTheEnd", QStringLiteral("me@box\r\n"), QStringLiteral("me@box")},
        CommentCase{"nul", QStringLiteral("me") + QChar(0) + QStringLiteral("@box"),
                    QStringLiteral("me@box")},
        CommentCase{"escapeAndBell", QStringLiteral("\x1b[2Kme\a@box"),
                    QStringLiteral("[2Kme@box")},
        CommentCase{"tabVerticalTabFormFeed", QStringLiteral("me\t@\vbox\f"),
                    QStringLiteral("me@box")},
        CommentCase{"delete", QStringLiteral("me\x7f@box"), QStringLiteral("me@box")},
        CommentCase{"nextLine", QStringLiteral("me\u0085@box"), QStringLiteral("me@box")},
        CommentCase{"lineAndParagraphSeparators", QStringLiteral("me\u2028@\u2029box"),
                    QStringLiteral("me@box")},
        CommentCase{"onlyControls", QStringLiteral("\r\n\t\u2028"), QString()},
        CommentCase{"unicodeKept", QStringLiteral("ünï 名前"), QStringLiteral("ünï 名前")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SSHKeyLines, fingerprintIsUnpaddedBase64OfSha256)
{
    // SHA-256 of the empty string, as OpenSSH would print it.
    EXPECT_EQ(fingerprint({}),
              QStringLiteral("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"));
}

TEST(SSHKeyLines, newKeyCommentNamesThisMachine)
{
    const QString comment = SSHKey::newKeyComment();
    EXPECT_TRUE(comment.startsWith(QStringLiteral("Corvane@")));
    EXPECT_GT(comment.size(), 8);
}

TEST(SSHKeyFailurePhrases, renderInEnglishExactly)
{
    Language::swap(std::nullopt);
    EXPECT_EQ(SSHKey::Failure(Case::notAKey).description(),
              QStringLiteral("That is not an OpenSSH private key."));
    EXPECT_EQ(SSHKey::Failure(Case::encrypted).description(),
              QStringLiteral("This key has a passphrase. Corvane takes keys without one."));
    EXPECT_EQ(SSHKey::Failure(Case::damaged).description(),
              QStringLiteral("This OpenSSH key could not be read."));
    const SSHKey::Failure dss(Case::unsupported, QStringLiteral("ssh-dss"));
    EXPECT_EQ(dss.description(), QStringLiteral("Corvane cannot use a ssh-dss key."));
    EXPECT_EQ(dss.phrase(),
              Phrase::piece(QStringLiteral("Corvane cannot use a {kind} key."),
                            {{QStringLiteral("kind"), Phrase::said(QStringLiteral("ssh-dss"))}}));
    EXPECT_EQ(Phrase::of(dss), dss.phrase());
    EXPECT_TRUE(SSHKey::Failure(Case::damaged) == SSHKey::Failure(Case::damaged));
    EXPECT_FALSE(dss == SSHKey::Failure(Case::unsupported, QStringLiteral("multi-key")));
}

} // namespace
