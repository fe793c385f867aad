#pragma once

// A user's ssh setup for the views' ssh-login tests: a configuration file at
// the path the view fixture hands the model (so the real ssh -G reads it and
// nothing of the machine's), with key files, certificates and an agent
// socket of its own. Every server here names its key files, so ssh's default
// keys in the real home never come into a test.
#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

namespace corvane::test {

struct SSHSetupFixture {
    // `config` is the file the model's services name; the files go into `root`.
    SSHSetupFixture(const QString& config, const QString& root)
        : folder(root + QStringLiteral("/ssh-setup")), workKey(folder + QStringLiteral("/id_work")),
          workCertificate(workKey + QStringLiteral("-cert.pub")),
          goneKey(folder + QStringLiteral("/id_gone")),
          extraCertificate(folder + QStringLiteral("/extra-cert.pub")),
          agent(folder + QStringLiteral("/agent.sock"))
    {
        QDir().mkpath(folder);
        for (const QString& present : {workKey, workCertificate, extraCertificate, agent}) {
            QFile file(present);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << present.toStdString();
        }
        const auto q = [](const QString& path) -> QString {
            return QLatin1Char('"') + path + QLatin1Char('"');
        };
        const QString text =
            QStringLiteral("Host db.example.com\n"
                           "  HostName db.internal.example\n"
                           "  User alice\n"
                           "  Port 2200\n"
                           "  IdentityFile %1\n"
                           "  IdentityFile %2\n"
                           "  CertificateFile %3\n"
                           "  IdentityAgent %4\n"
                           "  ProxyJump bastion.example\n"
                           "Host cmd.example.com\n"
                           "  HostName cmd.internal.example\n"
                           "  User carol\n"
                           "  ProxyCommand nc %h %p\n"
                           "  IdentityAgent none\n"
                           "  IdentityFile %1\n"
                           "Host env.example.com\n"
                           "  User erin\n"
                           "  IdentityFile %2\n"
                           // A token ssh does not know: ssh -G refuses this server alone.
                           "Host broken.example.com\n"
                           "  HostName %z.example\n")
                .arg(q(workKey), q(goneKey), q(extraCertificate), q(agent));
        QFile file(config);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    QString folder;
    QString workKey;
    QString workCertificate;
    QString goneKey;
    QString extraCertificate;
    QString agent;
};

// Sets an environment variable (absent: unsets it) for the object's lifetime.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<QString>& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace corvane::test
