#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace corvane {

// The questions ssh asks through SSH_ASKPASS: ssh runs our asker program
// (`corvane --askpass SOCKET PROMPT`), which passes the question over a
// socket in Corvane's private folder and prints the answer back to ssh.
// Both ends make sure the other is this user. Main thread only.
class AskpassServer : public QObject {
public:
    struct Question {
        // What ssh expects: an answer to type, a yes or no, or nothing (a
        // notice such as "Confirm user presence", which ssh ends itself).
        enum class Kind { secret, confirm, notice };
        quint64 id = 0;
        QString token;
        QString prompt;
        Kind kind = Kind::secret;
        friend bool operator==(const Question&, const Question&) = default;
    };

    struct Listener {
        std::function<void(const Question&)> asked;
        // The asker went away unanswered: ssh went on or ended.
        std::function<void(quint64 id)> gone;
    };

    explicit AskpassServer(QString path, QObject* parent = nullptr);
    ~AskpassServer() override;

    QString path() const { return m_path; }
    // Listens on the path, replacing a socket file left there. Throws FileSystemError.
    void listen();
    bool isListening() const;

    // Questions carrying `token` (the run token an ssh hands its children)
    // go to `listener`; a question no one expects is refused at once.
    void expect(const QString& token, Listener listener);
    // Refuses the token's open questions and hears no more of it.
    void forget(const QString& token);

    // Passes the answer to the asker and wipes `text`.
    void answer(quint64 id, QByteArray& text);
    // Tells the asker the question was refused: ssh takes it as cancelled.
    void cancel(quint64 id);
    bool isOpen(quint64 id) const { return m_open.contains(id); }

    // The asker program's side; returns its exit status.
    static int ask(const QByteArray& socketPath, const QByteArray& prompt);

private:
    void accept();
    void read(QLocalSocket* peer);
    void close(quint64 id, char verdict, const QByteArray& text = {});

    struct Open {
        QLocalSocket* peer = nullptr;
        QString token;
    };

    QString m_path;
    QLocalServer* m_server = nullptr;
    QHash<QString, Listener> m_listeners;
    QHash<quint64, Open> m_open;
    quint64 m_next = 0;
};

} // namespace corvane
