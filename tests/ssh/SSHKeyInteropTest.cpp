// Keys made and checked by the real OpenSSH tools.
#include "ssh/SSHKey.h"
#include "support/IsolatedHome.h"
#include "support/Programs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString kKeygen = QStringLiteral("/usr/bin/ssh-keygen");

struct MadeKey {
    const char* name;
    QStringList keygenArguments;
    bool passphrase;
    // For keys we cannot take: the failure.
    std::optional<SSHKey::Failure::Case> failure;
    const char* kind;
};

class SSHKeyFromKeygen : public HomeTest, public ::testing::WithParamInterface<MadeKey> {
protected:
    QString make()
    {
        const QString path = home.tempDir() + QStringLiteral("/key");
        QStringList args = GetParam().keygenArguments;
        args << QStringLiteral("-q") << QStringLiteral("-C") << QStringLiteral("made@test")
             << QStringLiteral("-N")
             << (GetParam().passphrase ? QStringLiteral("secret words") : QString())
             << QStringLiteral("-f") << path;
        const Ran ran = runProgram(kKeygen, args);
        EXPECT_EQ(ran.status, 0) << ran.err.constData();
        return path;
    }
};

QString readText(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

TEST_P(SSHKeyFromKeygen, isReadLikeOpenSSHReadsItOrRefusedWithItsReason)
{
    const QString path = make();
    const QString text = readText(path);
    std::optional<SSHKey> key;
    std::optional<SSHKey::Failure> failure;
    try {
        key = SSHKey::parse(text);
    } catch (const SSHKey::Failure& f) {
        failure = f;
    }
    if (GetParam().failure) {
        ASSERT_TRUE(failure) << "a key we cannot use was read";
        EXPECT_EQ(failure->which(), *GetParam().failure);
        return;
    }
    ASSERT_TRUE(key) << failure->description().toStdString();
    EXPECT_EQ(key->kind(), QLatin1String(GetParam().kind));
    EXPECT_EQ(key->pem, text.trimmed() + QLatin1Char('\n'));

    const Ran publicLine = runProgram(kKeygen, {QStringLiteral("-y"), QStringLiteral("-f"), path});
    ASSERT_EQ(publicLine.status, 0) << publicLine.err.constData();
    const QStringList expected =
        QString::fromUtf8(publicLine.out).trimmed().split(QLatin1Char(' '));
    const QStringList ours = key->publicLine().split(QLatin1Char(' '));
    ASSERT_GE(expected.size(), 2);
    EXPECT_EQ(ours.mid(0, 2), expected.mid(0, 2));

    const Ran print = runProgram(kKeygen, {QStringLiteral("-l"), QStringLiteral("-E"),
                                           QStringLiteral("sha256"), QStringLiteral("-f"), path});
    ASSERT_EQ(print.status, 0) << print.err.constData();
    const QStringList fields = QString::fromUtf8(print.out).split(QLatin1Char(' '));
    ASSERT_GE(fields.size(), 2);
    EXPECT_EQ(key->fingerprint(), fields.at(1));
    EXPECT_EQ(QString::number(key->bits), fields.at(0));
}

const QStringList ed25519{QStringLiteral("-t"), QStringLiteral("ed25519")};
QStringList rsa(int bits, const char* format = nullptr)
{
    QStringList a{QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"),
                  QString::number(bits)};
    if (format)
        a << QStringLiteral("-m") << QLatin1String(format);
    return a;
}
QStringList ecdsa(int bits)
{
    return {QStringLiteral("-t"), QStringLiteral("ecdsa"), QStringLiteral("-b"),
            QString::number(bits)};
}

using C = SSHKey::Failure::Case;

INSTANTIATE_TEST_SUITE_P(
    Keys, SSHKeyFromKeygen,
    ::testing::Values(MadeKey{"ed25519", ed25519, false, std::nullopt, "ED25519"},
                      MadeKey{"rsa2048", rsa(2048), false, std::nullopt, "RSA 2048"},
                      MadeKey{"rsa4096", rsa(4096), false, std::nullopt, "RSA 4096"},
                      MadeKey{"rsa2048Pem", rsa(2048, "PEM"), false, std::nullopt, "RSA 2048"},
                      MadeKey{"rsa4096Pem", rsa(4096, "PEM"), false, std::nullopt, "RSA 4096"},
                      MadeKey{"ecdsa256", ecdsa(256), false, std::nullopt, "ECDSA 256"},
                      MadeKey{"ecdsa384", ecdsa(384), false, std::nullopt, "ECDSA 384"},
                      MadeKey{"ecdsa521", ecdsa(521), false, std::nullopt, "ECDSA 521"},
                      MadeKey{"ed25519Passphrase", ed25519, true, C::encrypted, ""},
                      MadeKey{"rsa2048Passphrase", rsa(2048), true, C::encrypted, ""},
                      MadeKey{"rsa4096Passphrase", rsa(4096), true, C::encrypted, ""},
                      MadeKey{"rsa2048PemPassphrase", rsa(2048, "PEM"), true, C::encrypted, ""},
                      MadeKey{"rsa4096PemPassphrase", rsa(4096, "PEM"), true, C::encrypted, ""},
                      MadeKey{"ecdsa256Passphrase", ecdsa(256), true, C::encrypted, ""},
                      MadeKey{"ecdsa384Passphrase", ecdsa(384), true, C::encrypted, ""},
                      MadeKey{"ecdsa521Passphrase", ecdsa(521), true, C::encrypted, ""},
                      MadeKey{"pkcs8", rsa(2048, "PKCS8"), false, C::notAKey, ""},
                      MadeKey{"pkcs8Passphrase", rsa(2048, "PKCS8"), true, C::encrypted, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class GeneratedKey : public HomeTest {
protected:
    QString writeKey(const SSHKey& key)
    {
        const QString path = home.tempDir() + QStringLiteral("/generated");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        f.write(key.pem.toUtf8());
        return path;
    }
};

TEST_F(GeneratedKey, isAcceptedBySshKeygen)
{
    const SSHKey key = SSHKey::generate(QStringLiteral("Corvane@interop"));
    const QString path = writeKey(key);
    const Ran ran = runProgram(kKeygen, {QStringLiteral("-y"), QStringLiteral("-f"), path});
    ASSERT_EQ(ran.status, 0) << ran.err.constData();
    EXPECT_EQ(QString::fromUtf8(ran.out).trimmed(), key.publicLine());

    const Ran print = runProgram(kKeygen, {QStringLiteral("-l"), QStringLiteral("-E"),
                                           QStringLiteral("sha256"), QStringLiteral("-f"), path});
    ASSERT_EQ(print.status, 0);
    EXPECT_EQ(QString::fromUtf8(print.out).split(QLatin1Char(' ')).value(1), key.fingerprint());
}

TEST_F(GeneratedKey, loadsIntoARealAgentFromStandardInput)
{
    const SSHKey key = SSHKey::generate(QStringLiteral("Corvane@agent"));
    const QString socket = home.runtimeDir() + QStringLiteral("/agent.sock");

    QProcess agent;
    agent.setProgram(QStringLiteral("/usr/bin/ssh-agent"));
    agent.setArguments({QStringLiteral("-D"), QStringLiteral("-a"), socket});
    agent.start();
    ASSERT_TRUE(agent.waitForStarted());
    for (int i = 0; i < 200 && !QFile::exists(socket); ++i)
        QThread::msleep(25);
    ASSERT_TRUE(QFile::exists(socket));

    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
    const Ran add = runProgram(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-")},
                               key.pem.toUtf8(), env);
    const Ran list =
        runProgram(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-L")}, {}, env);
    agent.terminate();
    agent.waitForFinished();

    EXPECT_EQ(add.status, 0) << add.err.constData();
    EXPECT_EQ(QString::fromUtf8(list.out).trimmed(), key.publicLine());
}

} // namespace
