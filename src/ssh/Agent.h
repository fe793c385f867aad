#pragma once

#include "language/Phrase.h"
#include "platform/Askpass.h"
#include "ssh/SSHKey.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <variant>

namespace corvane {

class ChildProcess;

// Corvane's own ssh-agent, in a private folder "Corvane-<pid>" that also
// holds the host-key reporter, the hop wrapper and one public-key file per
// entry. Main thread only.
class Agent : public QObject {
public:
    class Failure : public Phrased {
    public:
        enum Case { cannotStart, refused };
        Failure(Case which, QString text) : m_case(which), m_text(std::move(text)) {}
        Case which() const { return m_case; }
        const QString& text() const { return m_text; }
        Phrase phrase() const override;
        friend bool operator==(const Failure& a, const Failure& b)
        {
            return a.m_case == b.m_case && a.m_text == b.m_text;
        }

    private:
        Case m_case;
        QString m_text;
    };

    // The entry's ".pub" file, or why the key could not be made ready.
    using Ensured = std::variant<QString, Phrase>;

    // Nothing is created on disk until the first start().
    explicit Agent(const QString& base, QObject* parent = nullptr);
    ~Agent() override;

    QString directory() const { return m_directory; }
    QString socketPath() const;
    QString hostKeyScript() const;
    QString hopScript() const;
    QString publicKeyFile(const QUuid& id) const;
    // For ssh logins: the script ssh runs as SSH_ASKPASS (only when an asker
    // program is set), the socket it asks over, and an entry's configuration.
    QString askpassScript() const;
    QString askpassSocket() const;
    QString loginConfigFile(const QUuid& id) const;

    // The program that passes ssh's questions on, run as
    // `PROGRAM --askpass SOCKET PROMPT`; before start().
    void setAskpassProgram(const QString& program) { m_askpassProgram = program; }
    bool asks() const { return !m_askpassProgram.isEmpty(); }
    AskpassServer& askpass() { return m_askpass; }
    // Starts the agent if needed and writes the entry's login configuration,
    // for this user only. Throws Failure or FileSystemError.
    void writeLoginConfig(const QUuid& id, const QByteArray& text);

    // Makes sure the agent runs. Throws Failure or FileSystemError.
    void start();
    // Starts the agent if needed, writes the entry's ".pub" file and adds the
    // key unless it is already loaded; `done` comes on the main thread.
    void ensure(const SSHKey& key, const QUuid& id, std::function<void(Ensured)> done);
    // Takes the key out of the agent if it was loaded and deletes the ".pub" file.
    void forget(const SSHKey& key, const QUuid& id, std::function<void()> done = {});
    // Ends the agent and deletes the folder.
    void stop();
    // Ends this user's ssh and ssh-agent processes that point into another
    // run's folder under the same base, and deletes such folders when they are
    // this user's private ones, never following a link.
    void endOrphans();

    bool isRunning() const;
    qint64 agentProcessId() const;
    bool isLoaded(const QByteArray& blob) const { return m_loaded.contains(blob); }

    static const QByteArray& hostKeyScriptText();
    static const QByteArray& hopScriptText();
    static QByteArray askpassScriptText(const QString& program, const QString& socket);

private:
    void prepareFolder();
    void writeScript(const QString& path, const QByteArray& text);

    QString m_directory;
    QString m_askpassProgram;
    AskpassServer m_askpass;
    std::shared_ptr<ChildProcess> m_child;
    // Bumped at every agent start, so a key added to an agent that has since
    // died is not counted as loaded in the new one.
    quint64 m_generation = 0;
    QSet<QByteArray> m_loaded;
    // Keys being added now, with every ensure() waiting for them.
    struct Adding {
        QString pub;
        std::function<void(Ensured)> done;
    };
    QHash<QByteArray, QList<Adding>> m_adding;
};

} // namespace corvane
