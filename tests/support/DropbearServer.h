#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace corvane::test {

// A real Dropbear server (the server of many routers and small boards) on
// 127.0.0.1 with its own host key. Dropbear reads authorized_keys from the
// account's home as the passwd entry names it, so the fixture uses a
// throwaway account whose home it points at a fresh folder of its own; that
// takes root, and without root `reason()` says why there is no server.
class DropbearServer {
public:
    static constexpr const char* account = "corvane-dropbear";

    explicit DropbearServer(const QString& folder);
    ~DropbearServer();
    DropbearServer(const DropbearServer&) = delete;
    DropbearServer& operator=(const DropbearServer&) = delete;

    // Empty when the server can run here; otherwise why not.
    QString reason() const { return m_reason; }

    bool start();
    void stop();
    // Restarts on the same port, with a new host key when asked.
    bool restart(bool newHostKey);

    int port() const { return m_port; }
    QString user() const { return QLatin1String(account); }
    QString log() const;

    // Replaces the account's authorized_keys with these lines.
    void authorize(const QStringList& lines);

private:
    void makeHostKey();

    QString m_folder;
    QString m_home;
    QString m_reason;
    int m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

} // namespace corvane::test
