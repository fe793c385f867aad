// The whole program as a user meets it: `corvane` started on a real X server
// with a tray host, its own keychain item in the test session's Secret
// Service, and a real sshd on loopback. The test types, pastes and clicks
// with xdotool like a person would; where to click it learns from a twin of
// the window built here from the same code at the same size.
#include "support/EchoServer.h"
#include "support/SshServer.h"
#include "support/X11Session.h"
#include "support/XTools.h"
#include "views/Button.h"
#include "views/EntryDetail.h"
#include "views/InputField.h"
#include "views/KeySection.h"
#include "views/MainView.h"
#include "views/Theme.h"
#include "views/ViewTest.h"
#include "windows/MainWindowController.h"
#include "windows/TrayMenu.h"

#include <QClipboard>
#include <QDirIterator>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// The program's own folders, apart from the twin's.
struct ProgramHome {
    explicit ProgramHome(const QString& root) : root(root)
    {
        for (const QString& sub : {home(), data(), state(), config(), runtime()})
            QDir().mkpath(sub);
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                             | QFileDevice::ExeOwner);
    }
    QString home() const { return root + QStringLiteral("/home"); }
    QString data() const { return root + QStringLiteral("/home/.local/share"); }
    QString state() const { return root + QStringLiteral("/home/.local/state"); }
    QString config() const { return root + QStringLiteral("/home/.config"); }
    QString runtime() const { return root + QStringLiteral("/runtime"); }
    QString log() const { return readText(state() + QStringLiteral("/Logs/Corvane/Corvane.log")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data());
        env.insert(QStringLiteral("XDG_STATE_HOME"), state());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    QString root;
};

// Processes whose command line mentions `text`.
QStringList processesMentioning(const QString& text)
{
    QStringList found;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool number = false;
        it.fileName().toLongLong(&number);
        if (!number)
            continue;
        QFile f(it.filePath() + QStringLiteral("/cmdline"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLocal8Bit(f.readAll().replace('\0', ' '));
        if (line.contains(text))
            found.append(it.fileName() + QStringLiteral(": ") + line);
    }
    return found;
}

// The program's main window if it is shown now, else empty (the tray icon's
// window carries the same name).
QString shownMainWindow(qint64 pid)
{
    const auto ids = xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--pid"), QString::number(pid),
                                    QStringLiteral("--name"), QStringLiteral("^Corvane$")});
    for (const QString& id : ids ? ids->split(u'\n', Qt::SkipEmptyParts) : QStringList()) {
        if (windowGeometry(id).width() >= MainWindowController::minimumSize.width())
            return id;
    }
    return {};
}

class EndToEndTest : public ViewTest {
protected:
    void SetUp() override
    {
        if (!X11Session::running())
            GTEST_SKIP() << X11Session::reason().toStdString();
        ViewTest::SetUp();
        useOwnSettings();
        program = std::make_unique<ProgramHome>(home.root() + QStringLiteral("/program"));
        server = std::make_unique<SshServer>(home.root() + QStringLiteral("/sshd"));
    }

    void TearDown() override
    {
        if (corvane.state() != QProcess::NotRunning) {
            corvane.kill();
            corvane.waitForFinished(5000);
        }
        twin.reset();
        tray.reset();
        ViewTest::TearDown();
    }

    // Starts the program; answers its main window's X window once shown, or
    // nothing.
    QString launch()
    {
        corvane.setProgram(QStringLiteral(CORVANE_PROGRAM));
        corvane.setProcessEnvironment(program->environment());
        corvane.setProcessChannelMode(QProcess::ForwardedChannels);
        corvane.start();
        if (!corvane.waitForStarted(10000))
            return {};
        QString id;
        waitFor([&] { return !(id = shownMainWindow(corvane.processId())).isEmpty(); }, 20000);
        return id;
    }

    // The same window built here from the same code, never on screen: where
    // its widgets are is where the program's are.
    void buildTwin()
    {
        make({});
        model->startUp();
        tray = std::make_unique<TrayMenu>(*model);
        auto* slot = new QWidget;
        slot->setFixedWidth(32);
        twin = std::make_unique<MainWindowController>(*model, slot, *tray);
        twin->window()->setAttribute(Qt::WA_DontShowOnScreen);
        twin->show();
        QCoreApplication::processEvents();
    }

    EntryDetail& twinDetail() { return *twin->mainView()->detail(); }

    // The program's screen point over the twin's `widget`, at its middle.
    QPoint over(QWidget* widget)
    {
        QCoreApplication::processEvents();
        const QPoint inWindow = widget->mapTo(twin->window(), widget->rect().center());
        return frame.topLeft() + inWindow;
    }

    // Clicks a field in both windows and types `text` into the program's.
    void type(Draft::Field field, const QString& text)
    {
        InputField* twinField = twinDetail().field(field);
        ASSERT_TRUE(clickAt(over(twinField->lineEdit())));
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}));
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}));
        twinField->lineEdit()->selectAll();
        QTest::keyClicks(twinField->lineEdit(), text);
    }

    // Presses a button in both windows.
    void press(Button* twinButton)
    {
        ASSERT_TRUE(twinButton->isVisible());
        ASSERT_TRUE(clickAt(over(twinButton)));
        QTest::mouseClick(twinButton, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    QString screenshot(const QString& name)
    {
        return saveScreenshot(screenAt(QRect(0, 0, X11Session::screenWidth, X11Session::screenHeight)),
                              name);
    }

    std::unique_ptr<ProgramHome> program;
    std::unique_ptr<SshServer> server;
    EchoServer echo;
    QProcess corvane;
    std::unique_ptr<TrayMenu> tray;
    std::unique_ptr<MainWindowController> twin;
    QRect frame;
};

TEST_F(EndToEndTest, aSecondCopyShowsTheFirstAndSigtermEndsItCleanly)
{
    const QString window = launch();
    ASSERT_FALSE(window.isEmpty()) << "no window; log:\n" << program->log().toStdString();

    // Ctrl+W only hides the window; the program stays in the tray.
    ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+w")}));
    ASSERT_TRUE(waitFor([&] { return shownMainWindow(corvane.processId()).isEmpty(); }, 10000));
    EXPECT_EQ(corvane.state(), QProcess::Running);

    // A second copy asks the first to show itself and leaves at once.
    QProcess second;
    second.setProgram(QStringLiteral(CORVANE_PROGRAM));
    second.setProcessEnvironment(program->environment());
    second.start();
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return !shownMainWindow(corvane.processId()).isEmpty(); }, 10000));

    // The agent starts with the first tunnel; none ran here.
    const QString agentFolder = program->runtime() + QStringLiteral("/Corvane-%1").arg(corvane.processId());
    corvane.terminate(); // SIGTERM
    ASSERT_TRUE(corvane.waitForFinished(15000)) << "still running; log:\n" << program->log().toStdString();
    EXPECT_EQ(corvane.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(corvane.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(agentFolder));
    EXPECT_EQ(processesMentioning(program->runtime()), QStringList());
    EXPECT_TRUE(program->log().contains(QStringLiteral("quitting")));
}

TEST_F(EndToEndTest, aFirstRunIsSetUpConnectedAndQuitFromTheTray)
{
    const SSHKey key = SSHKey::generate(QStringLiteral("end-to-end@test"));
    server->authorize({key.publicLine()});
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    const int localPort = freePort();

    // First run: the window comes up by itself with one new entry.
    const QString window = launch();
    ASSERT_FALSE(window.isEmpty()) << "no window; log:\n" << program->log().toStdString();
    ASSERT_TRUE(waitFor([&] {
        frame = windowGeometry(window);
        return frame.size() == MainWindowController::initialSize;
    }, 10000)) << frame.width() << "x" << frame.height();
    screenshot(QStringLiteral("end-to-end-first-run"));

    buildTwin();
    ASSERT_EQ(model->entries().size(), 1);
    ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));

    type(Draft::Field::server, QStringLiteral("127.0.0.1"));
    type(Draft::Field::sshPort, QString::number(server->port()));
    type(Draft::Field::user, server->user());
    type(Draft::Field::localPort, QString::number(localPort));
    type(Draft::Field::remotePort, QString::number(echo.port()));

    // The key goes in through the clipboard, as a user pastes one.
    QGuiApplication::clipboard()->setText(key.pem);
    press(twinDetail().keySection()->pasteButton());
    screenshot(QStringLiteral("end-to-end-filled-in"));

    press(twinDetail().saveButton());
    press(twinDetail().connectButton());

    const QString tunnel = QStringLiteral("127.0.0.1:%1 forward ").arg(server->port());
    EXPECT_TRUE(waitFor([&] {
        const QString log = program->log();
        return log.contains(tunnel) && log.contains(QStringLiteral("\u2014 connected"));
    }, 30000))
        << "log:\n" << program->log().toStdString();
    screenshot(QStringLiteral("end-to-end-connected"));

    // Traffic flows through the tunnel to the echo service behind sshd.
    std::string answer;
    waitFor([&] {
        TcpClient client(localPort);
        answer = client.connected() ? client.roundTrip("through the tunnel") : std::string();
        return answer == "through the tunnel";
    }, 15000);
    EXPECT_EQ(answer, "through the tunnel");

    // Quit from the tray: its menu's last line.
    QRect panel;
    ASSERT_TRUE(waitFor([&] { panel = trayPanel(); return panel.width() >= 12; }, 10000));
    const QString agentFolder = program->runtime() + QStringLiteral("/Corvane-%1").arg(corvane.processId());
    EXPECT_TRUE(QFileInfo(agentFolder).isDir()) << agentFolder.toStdString();
    ASSERT_TRUE(clickAt(panel.center(), 3));
    QTest::qWait(500);
    screenshot(QStringLiteral("end-to-end-tray-menu"));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")}));

    ASSERT_TRUE(corvane.waitForFinished(15000)) << "still running; log:\n" << program->log().toStdString();
    EXPECT_EQ(corvane.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(corvane.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(agentFolder));
    EXPECT_EQ(processesMentioning(program->runtime()), QStringList());
    // No ssh client to our server is left (the server itself runs on).
    QStringList clients;
    for (const QString& line : processesMentioning(QStringLiteral("-p %1").arg(server->port()))) {
        if (line.section(QStringLiteral(": "), 1).startsWith(QStringLiteral("/usr/bin/ssh ")))
            clients.append(line);
    }
    EXPECT_EQ(clients, QStringList());
}

} // namespace
