#include "shell/CommandLine.h"

#include "app/AppInfo.h"
#include "platform/Askpass.h"
#include "update/FirstStartWatch.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>
#include <cstring>

namespace corvane {

namespace {

void print(std::FILE* to, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

} // namespace

std::optional<int> answerCommandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Started by the relaunch waiter after an update: no interface at all.
    if (std::optional<FirstStartWatch> watch = FirstStartWatch::fromCommandLine(arguments))
        return watch->run();
    // Run by ssh as its SSH_ASKPASS, through the script in our private folder.
    if (argc >= 3 && std::strcmp(argv[1], "--askpass") == 0)
        return AskpassServer::ask(argv[2], argc >= 4 ? QByteArray(argv[3]) : QByteArray());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Keeps your SSH port-forwarding tunnels up, from the system tray.\n"
                       "Started with no options it opens in the tray (or shows its window\n"
                       "if it is already running). Its log is\n"
                       "~/.local/state/Logs/Corvane/Corvane.log."));
    // Qt's single-dash options, as QApplication takes them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "style",
                             "stylesheet", "display", "geometry", "qwindowgeometry", "session",
                             "name", "title", "qwindowtitle", "qwindowicon", "qmljsdebugger"}) {
        QCommandLineOption qt(QLatin1String(name), QString(), QStringLiteral("value"));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    for (const char* name : {"reverse", "nograb", "dograb", "sync", "widgetcount"}) {
        QCommandLineOption qt{QString(QLatin1String(name))};
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }

    if (!parser.parse(arguments)) {
        print(stderr, QStringLiteral("corvane: ") % parser.errorText() %
                          QStringLiteral("\nTry 'corvane --help' for the options.\n"));
        return 2;
    }
    if (parser.isSet(help)) {
        print(stdout, parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                QStringLiteral("corvane")));
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("Corvane ") % AppInfo::version() % u'\n');
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr, QStringLiteral("corvane: unexpected argument '") %
                          parser.positionalArguments().first() %
                          QStringLiteral("'.\nTry 'corvane --help' for the options.\n"));
        return 2;
    }
    return std::nullopt;
}

} // namespace corvane
