#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace corvane::test {

// A free TCP port on 127.0.0.1 (bound and released, so a small race remains).
int freePort();
// Whether something accepts TCP connections on 127.0.0.1 at `port`.
bool acceptsConnections(int port);

// A real /usr/sbin/sshd on 127.0.0.1 with its own host key, authorized_keys
// and configuration in `folder`; it lets in only the user running the tests.
class SshServer {
public:
    explicit SshServer(const QString& folder);
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // Starts sshd and waits until it accepts connections. Returns false with
    // sshd's own output in `log()` when it would not come up.
    bool start();
    void stop();
    // Restarts on the same port, with a new host key when asked.
    bool restart(bool newHostKey);

    int port() const { return m_port; }
    qint64 processId() const;
    QString user() const;
    QString folder() const { return m_folder; }
    QString log() const { return m_log; }

    // The server's host key as "algorithm base64".
    QString hostKeyLine() const;
    QString hostKeyAlgorithm() const;
    QString hostKeyBase64() const;

    // Replaces authorized_keys with these lines.
    void authorize(const QStringList& lines);
    // Extra sshd_config lines, applied at the next start; they win over the
    // fixture's own (no Match blocks).
    void setExtraConfig(const QStringList& lines) { m_extra = lines; }

    // Ends every session (the listener's children), as an admin would.
    void killSessions();
    // Freezes or thaws the listener and every session.
    void pause();
    void resume();

private:
    void makeHostKey();
    void writeConfig();
    QList<qint64> sessionProcesses() const;

    QString m_folder;
    int m_port = 0;
    QStringList m_extra;
    std::unique_ptr<QProcess> m_process;
    QString m_log;
};

// Makes an Ed25519 key pair at `path` with ssh-keygen; returns the private key text.
QString makeKeyFile(const QString& path, const QString& comment = QStringLiteral("test@corvane"));

} // namespace corvane::test
