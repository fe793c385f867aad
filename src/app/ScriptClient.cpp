/*
 * Runs one command line as a client of the copy already running: it parses the arguments, sends a
 * single JSON line over the local socket and prints the answers until one carries an exit status.
 * Problems that can be found here, such as bad usage or an unreadable key file, end the run before
 * the socket is opened. The result is meant as the process's exit status.
 */
#include "app/ScriptClient.h"

#include "app/ScriptCommand.h"
#include "app/ScriptServer.h"
#include "language/DesktopLanguage.h"
#include "language/Language.h"
#include "platform/LocalSocketInstance.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace corvane {

namespace {

// Adds no line end: callers, and the texts the running copy sends, bring their own.
void print(std::FILE* to, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

void tell(const Phrase& phrase)
{
    print(stderr, QStringLiteral("corvane: ") + phrase.text() + u'\n');
}

// Settings are not read here, so the language comes from the environment. The match is made by
// code, but Language::use takes the name.
void useDesktopLanguage()
{
    QStringList codes;
    for (const Language::Info& info : Language::languages())
        codes.append(info.code);
    const QString code = desktopLanguage(LocaleVariables::fromEnvironment(), codes);
    for (const Language::Info& info : Language::languages()) {
        if (info.code == code)
            Language::use(info.name);
    }
}

// The private key file's text; a file others may read is refused as ssh
// refuses it, since the key in it can no longer be trusted to be only ours.
std::variant<QString, Phrase> readKeyFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::stat(name.constData(), &info) != 0)
        return Phrase::piece(QStringLiteral("Cannot read {file}: {error}"),
                             {{QStringLiteral("file"), Phrase::said(path)},
                              {QStringLiteral("error"),
                               Phrase::said(QString::fromLocal8Bit(std::strerror(errno)))}});
    // Any group or other permission bit is enough: mode 0640 leaves 040 and is refused, 0600
    // leaves 0 and passes. stat follows links, so the target's mode counts.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return Phrase::piece(
            QStringLiteral("Other users can read {file}, so ssh would refuse it too. Make it "
                           "yours alone with chmod 600 {file}, then add the entry again."),
            {{QStringLiteral("file"), Phrase::said(path)}});
    QFile file(path);
    // No private key is this long; anything bigger is not one.
    if (!file.open(QIODevice::ReadOnly))
        return Phrase::piece(QStringLiteral("Cannot read {file}: {error}"),
                             {{QStringLiteral("file"), Phrase::said(path)},
                              {QStringLiteral("error"), Phrase::said(file.errorString())}});
    // Reads at most 262,144 bytes, which bounds the memory used whatever the path points to.
    return QString::fromUtf8(file.read(256 * 1024));
}

} // namespace

int runScriptCommand(const QStringList& arguments, const QString& socketPath)
{
    useDesktopLanguage();
    auto parsed = ScriptCommand::parse(arguments);
    if (const Phrase* usage = std::get_if<Phrase>(&parsed)) {
        tell(*usage);
        print(stderr,
              Language::say(QStringLiteral("Try 'corvane --help' for the commands.")) + u'\n');
        return ScriptServer::usage;
    }
    ScriptCommand& command = std::get<ScriptCommand>(parsed);
    if (command.key == ScriptCommand::Key::file) {
        const auto text = readKeyFile(command.keyFile);
        if (const Phrase* failed = std::get_if<Phrase>(&text)) {
            tell(*failed);
            return ScriptServer::notSo;
        }
        // The key's text must be in the draft before request() builds the message below.
        command.draft.privateKey = std::get<QString>(text);
    }

    const std::unique_ptr<QLocalSocket> socket =
        LocalSocketInstance::connectToRunningCopy(socketPath);
    if (!socket) {
        tell(Phrase::piece(QStringLiteral("Corvane is not running.")));
        return ScriptServer::notRunning;
    }
    // The line end closes the request. Compact JSON has no raw line breaks, as those inside a key
    // are escaped, so the message stays one line.
    socket->write(QJsonDocument(command.request()).toJson(QJsonDocument::Compact) + '\n');
    socket->waitForBytesWritten(-1);
    for (;;) {
        if (!socket->canReadLine()) {
            if (socket->waitForReadyRead(-1))
                continue;
            // The wait also fails when the other side closes, yet its last line may already be
            // buffered; without this second look that answer would be lost.
            if (!socket->canReadLine())
                break;
        }
        // A line that is not a JSON object gives an empty one, so it prints nothing and the loop
        // goes on.
        const QJsonObject answer = QJsonDocument::fromJson(socket->readLine()).object();
        if (answer.contains(QStringLiteral("out")))
            print(stdout, answer.value(QStringLiteral("out")).toString());
        if (answer.contains(QStringLiteral("err")))
            print(stderr,
                  QStringLiteral("corvane: ") + answer.value(QStringLiteral("err")).toString());
        // Output may come in several lines before the status: {"out":"a\n"} and then {"exit":0}
        // prints "a" and returns 0. Text in the same line as the status is printed first.
        if (answer.value(QStringLiteral("exit")).isDouble())
            return answer.value(QStringLiteral("exit")).toInt();
    }
    tell(Phrase::piece(QStringLiteral("Corvane stopped before it answered.")));
    return ScriptServer::notRunning;
}

} // namespace corvane
