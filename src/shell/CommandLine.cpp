/*
 * Decides, before any interface exists, what kind of run this is. Special first arguments are
 * tried in turn: the watch after an update, the askpass helper, the headless program and script
 * commands, each ending the run with its own exit status. What remains goes through an option
 * parser that answers help, version and mistakes. An absent result means that the normal start
 * should go on. The order matters, because the parser would reject the special words as unknown
 * options or unexpected arguments.
 */
#include "shell/CommandLine.h"

#include "app/AppInfo.h"
#include "app/ScriptClient.h"
#include "app/ScriptCommand.h"
#include "platform/Askpass.h"
#include "update/FirstStartWatch.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace corvane {

namespace {

void print(std::FILE* to, const QString& text)
{
    // Converted to the locale's encoding and flushed at once, so the text is out before the
    // process ends.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// Replaces this process with corvane-headless from the same folder, so /usr/bin/corvane runs
// /usr/bin/corvane-headless. The arguments go on unchanged, with argv[0] still as this program
// received it. On success it does not return.
int handOverToHeadless(char** argv)
{
    char self[4096];
    // The kernel's link names the running file itself, while argv[0] can be a bare name or
    // anything the caller chose. One byte is held back because readlink writes no terminator.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        print(stderr, QStringLiteral("corvane: cannot tell where this program is.\n"));
        return 1;
    }
    self[n] = '\0';
    const QByteArray program = QFileInfo(QFile::decodeName(self))
                                   .dir()
                                   .filePath(QStringLiteral("corvane-headless"))
                                   .toLocal8Bit();
    ::execv(program.constData(), argv);
    // Reached only when execv failed, since a successful one never returns.
    print(stderr, QStringLiteral("corvane: cannot start ") + QString::fromLocal8Bit(program) +
                      QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)) + u'\n');
    return 1;
}

} // namespace

std::optional<int> answerCommandLine(int argc, char** argv)
{
    // Keeps the program name at index 0, so the indexes match argv.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Started by the relaunch waiter after an update: no interface at all.
    if (std::optional<FirstStartWatch> watch = FirstStartWatch::fromCommandLine(arguments))
        return watch->run();
    // Run by ssh as its SSH_ASKPASS, through the script in our private folder.
    if (argc >= 3 && std::strcmp(argv[1], "--askpass") == 0)
        return AskpassServer::ask(argv[2], argc >= 4 ? QByteArray(argv[3]) : QByteArray());
    // The service and the key file are the core's alone: handed over to the
    // program beside this one, which loads no interface library.
    if (argc >= 2 &&
        (std::strcmp(argv[1], "--headless") == 0 || std::strcmp(argv[1], "key-file") == 0))
        return handOverToHeadless(argv);

    // A script's command to the running copy: no display, no Qt options.
    if (argc >= 2 && ScriptCommand::verbOf(arguments[1])) {
        // The arguments were copied beforehand, so nothing the application object takes out of
        // argv is lost to the command. mid(1) drops the program name and leaves the verb first.
        QCoreApplication application(argc, argv);
        return runScriptCommand(arguments.mid(1));
    }

    // From here on no application object exists; the parser works on the copied list alone.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Keeps your SSH port-forwarding tunnels up, from the system tray.\n"
        "Started with no options it opens in the tray (or shows its window\n"
        "if it is already running). Its log is\n"
        "~/.local/state/Logs/Corvane/Corvane.log.\n"
        "\n"
        "Commands to the running Corvane (ENTRY is a name or an id):\n"
        "  list [--json]                 every entry and its tunnel's state\n"
        "  status [ENTRY...] [--json]    the same; exit 0 when all are connected\n"
        "  connect ENTRY...|--all        connect tunnels\n"
        "  disconnect ENTRY...|--all     disconnect tunnels\n"
        "  wait ENTRY... [--timeout S]   until connected (0), failed (1) or\n"
        "                                out of time (3)\n"
        "  show [ENTRY]                  open the window, on that entry\n"
        "  add --name NAME --server HOST [--ssh-port N] [--user USER]\n"
        "      (--forward LOCAL:[TARGET:]REMOTE | --reverse REMOTE:[TARGET:]LOCAL\n"
        "       | --socks PORT | --reverse-socks PORT)\n"
        "      [--listen loopback|all|ADDRESS]\n"
        "      [--key-file PATH | --new-key | --login ssh]\n"
        "                                add an entry; prints its authorized_keys line\n"
        "  remove ENTRY                  delete an entry\n"
        "  key-line ENTRY                print its authorized_keys line\n"
        "Exit status: 0 done, 1 not so (see the message), 2 wrong usage,\n"
        "3 out of time, 4 Corvane is not running, 5 no such entry.\n"
        "See man corvane for more."));
    // Qt's single-dash options, as QApplication takes them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    // These take a value and must be declared with one. In "-style fusion" the parser then
    // consumes "fusion"; otherwise it would count as a stray argument and end the run with 2. They
    // are accepted here but not acted on.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "style",
                             "stylesheet", "display", "geometry", "qwindowgeometry", "session",
                             "name", "title", "qwindowtitle", "qwindowicon", "qmljsdebugger"}) {
        QCommandLineOption qt(QLatin1String(name), QString(), QStringLiteral("value"));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    // Qt switches without a value. This "reverse" is Qt's own; the --reverse in the help text
    // belongs to the add command, which is read elsewhere.
    for (const char* name : {"reverse", "nograb", "dograb", "sync", "widgetcount"}) {
        // The braces matter: with parentheses this line would declare a function, not an option.
        QCommandLineOption qt{QString(QLatin1String(name))};
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }

    // parse() only reports failure, whereas process() would print and exit by itself and needs an
    // application object. Errors are checked first, so an unknown option next to --help still ends
    // with 2.
    if (!parser.parse(arguments)) {
        print(stderr, QStringLiteral("corvane: ") % parser.errorText() %
                          QStringLiteral("\nTry 'corvane --help' for the options.\n"));
        return 2;
    }
    // Tested before the version, so help wins when both are given.
    if (parser.isSet(help)) {
        // Without an application object Qt writes this placeholder where the program's name
        // belongs.
        print(stdout, parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                QStringLiteral("corvane")));
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("Corvane ") % AppInfo::version() % u'\n');
        return 0;
    }
    // Commands count only as the first argument. "corvane -style fusion list" therefore arrives
    // here with "list" left over and ends with 2, as does a misspelt command.
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr, QStringLiteral("corvane: unexpected argument '") %
                          parser.positionalArguments().first() %
                          QStringLiteral("'.\nTry 'corvane --help' for the options.\n"));
        return 2;
    }
    // No arguments at all, or only Qt's options: the caller starts the interface.
    return std::nullopt;
}

} // namespace corvane
