// The whole program as a user meets it: `corvane` started on a real X server
// with a tray host, its own keychain item in the test session's Secret
// Service, and a real sshd on loopback. The test types, pastes and clicks
// with xdotool like a person would; where to click it learns from a twin of
// the window built here from the same code at the same size.
#include "support/EchoServer.h"
#include "support/Programs.h"
#include "support/SshServer.h"
#include "support/UpdateServer.h"
#include "support/X11Session.h"
#include "support/XTools.h"
#include "views/Button.h"
#include "views/EntryDetail.h"
#include "views/Footer.h"
#include "views/InputField.h"
#include "views/KeySection.h"
#include "views/MainView.h"
#include "views/Theme.h"
#include "views/ViewTest.h"
#include "windows/MainWindowController.h"
#include "windows/TrayMenu.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDirIterator>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <csignal>

using namespace corvane;
using namespace corvane::test;

namespace {

// The program's own folders, apart from the twin's.
struct ProgramHome {
    explicit ProgramHome(const QString& root) : root(root)
    {
        for (const QString& sub : {home(), data(), state(), config(), runtime()})
            QDir().mkpath(sub);
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner);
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

// The update channel the release programs follow: a release key, a real
// HTTPS server with its own authority, and releases made by the project's
// release script.
struct ReleaseChannel {
    explicit ReleaseChannel(const QString& folder)
        : folder(folder), server(folder + QStringLiteral("/server"))
    {
        keyFile = folder + QStringLiteral("/release-key.pem");
        made = runProgram(QStringLiteral("openssl"),
                          {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                           QStringLiteral("ed25519"), QStringLiteral("-out"), keyFile})
                   .status == 0;
        const Ran der = runProgram(QStringLiteral("openssl"),
                                   {QStringLiteral("pkey"), QStringLiteral("-in"), keyFile,
                                    QStringLiteral("-pubout"), QStringLiteral("-outform"),
                                    QStringLiteral("DER")});
        publicKey = QString::fromLatin1(der.out.right(32).toBase64());
        made = made && der.status == 0 && server.start();
    }

    // Makes a release of `executable` as `version` and adds it to the feed.
    ::testing::AssertionResult publish(const QString& executable, const QString& version)
    {
        const Ran ran =
            runProgram(QStringLiteral("bash"),
                       {QStringLiteral(CORVANE_RELEASE_SCRIPT), QStringLiteral("--build"),
                        QStringLiteral(CORVANE_BUILD_DIR), QStringLiteral("--key"), keyFile,
                        QStringLiteral("--out"), server.folder(), QStringLiteral("--program"),
                        executable, QStringLiteral("--version"), version},
                       {}, QProcessEnvironment::systemEnvironment(),
                       // Compressing a sanitizer build's two programs takes minutes.
                       300000);
        if (ran.status != 0)
            return ::testing::AssertionFailure() << ran.err.toStdString();
        return ::testing::AssertionSuccess();
    }

    // Unpacks a published release and runs its install script for `home`.
    ::testing::AssertionResult install(const QString& version, const QString& home)
    {
        const QString unpacked = folder + QStringLiteral("/unpacked-") + version;
        QDir().mkpath(unpacked);
        const QString archive =
            QDir(server.folder())
                .entryInfoList({QStringLiteral("corvane-%1-linux-*.tar.xz").arg(version)})
                .value(0)
                .filePath();
        const Ran untar = runProgram(QStringLiteral("tar"), {QStringLiteral("-C"), unpacked,
                                                             QStringLiteral("-xJf"), archive});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        const Ran ran = runProgram(
            QStringLiteral("sh"),
            {unpacked + QStringLiteral("/corvane-%1/install.sh").arg(version)}, {}, environment);
        if (untar.status != 0 || ran.status != 0)
            return ::testing::AssertionFailure()
                   << untar.err.toStdString() << ran.err.toStdString();
        return ::testing::AssertionSuccess();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment e;
        e.insert(QStringLiteral("CORVANE_TEST_UPDATE_FEED"),
                 server.url(QStringLiteral("/feed.json")).toString());
        e.insert(QStringLiteral("CORVANE_TEST_UPDATE_KEY"), publicKey);
        e.insert(QStringLiteral("CORVANE_TEST_UPDATE_AUTHORITY"), server.authorityFile());
        return e;
    }

    QString folder;
    UpdateServer server;
    QString keyFile;
    QString publicKey;
    bool made = false;
};

// A StatusNotifierWatcher as the panels of GNOME (with the AppIndicator
// extension) and KDE Plasma run it, on the test's session bus: it hears
// items register and says a host is there, which is what makes Qt put its
// tray icon on D-Bus instead of XEmbed.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    bool start()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.isConnected() &&
               bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                  QDBusConnection::ExportAllSlots |
                                      QDBusConnection::ExportAllSignals |
                                      QDBusConnection::ExportAllProperties) &&
               bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    ~StatusNotifierWatcher() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }
    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        // An item names its service, or only its path on the caller's name.
        const QString item = service.startsWith(u'/') ? message.service() + service : service;
        m_items.append(item);
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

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
        // A copy started by an update is no child of this test.
        if (program) {
            for (const QString& line :
                 processesMentioning(program->home() + QStringLiteral("/.local/opt")))
                ::kill(line.section(u':', 0, 0).toInt(), SIGKILL);
        }
        twin.reset();
        tray.reset();
        ViewTest::TearDown();
    }

    // Starts the program; answers its main window's X window once shown, or
    // nothing.
    QString launch(const QString& executable = QStringLiteral(CORVANE_PROGRAM),
                   const QProcessEnvironment& extra = {})
    {
        QProcessEnvironment environment = program->environment();
        environment.insert(extra);
        corvane.setProgram(executable);
        corvane.setProcessEnvironment(environment);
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
        ASSERT_TRUE(xdotool(
            {QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}));
        ASSERT_TRUE(xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}));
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

    // The first run's entry filled in through the window, saved and
    // connected, and traffic through it checked.
    void fillInAndConnect(const QString& window, const SSHKey& key, int localPort)
    {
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
        EXPECT_TRUE(waitFor(
            [&] {
                const QString log = program->log();
                return log.contains(tunnel) && log.contains(QStringLiteral("\u2014 connected"));
            },
            30000))
            << "log:\n"
            << program->log().toStdString();
        screenshot(QStringLiteral("end-to-end-connected"));

        // Traffic flows through the tunnel to the echo service behind sshd.
        std::string answer;
        waitFor(
            [&] {
                TcpClient client(localPort);
                answer =
                    client.connected() ? client.roundTrip("through the tunnel") : std::string();
                return answer == "through the tunnel";
            },
            15000);
        EXPECT_EQ(answer, "through the tunnel");
    }

    // Waits until the program's window has its first-run size and remembers
    // where it is.
    bool waitForFirstFrame(const QString& window)
    {
        return waitFor(
            [&] {
                frame = windowGeometry(window);
                return frame.size() == MainWindowController::initialSize;
            },
            10000);
    }

    // Ticks Auto-enable in the program's window and the twin's.
    void switchOnAutoEnable()
    {
        QCheckBox* autoEnable = twin->mainView()->footer()->autoEnable();
        ASSERT_TRUE(clickAt(over(autoEnable)));
        QTest::mouseClick(autoEnable, Qt::LeftButton);
        ASSERT_TRUE(autoEnable->isChecked());
    }

    // Opens the tray menu and picks the line `upFromBottom` lines above the
    // last (Exit is 1; the update line is 2).
    void chooseFromTray(int upFromBottom)
    {
        QRect panel;
        ASSERT_TRUE(waitFor(
            [&] {
                panel = trayPanel();
                return panel.width() >= 12;
            },
            10000));
        ASSERT_TRUE(clickAt(panel.center(), 3));
        QTest::qWait(500);
        QStringList keys;
        for (int i = 0; i < upFromBottom; ++i)
            keys.append(QStringLiteral("Up"));
        keys.append(QStringLiteral("Return"));
        ASSERT_TRUE(xdotool(QStringList{QStringLiteral("key")} + keys));
    }

    QString screenshot(const QString& name)
    {
        return saveScreenshot(
            screenAt(QRect(0, 0, X11Session::screenWidth, X11Session::screenHeight)), name);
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
    const QString agentFolder =
        program->runtime() + QStringLiteral("/Corvane-%1").arg(corvane.processId());
    corvane.terminate(); // SIGTERM
    ASSERT_TRUE(corvane.waitForFinished(15000)) << "still running; log:\n"
                                                << program->log().toStdString();
    EXPECT_EQ(corvane.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(corvane.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(agentFolder));
    EXPECT_EQ(processesMentioning(program->runtime()), QStringList());
    EXPECT_TRUE(program->log().contains(QStringLiteral("quitting")));
    // A build tree's program has no update channel and says why.
    EXPECT_TRUE(program->log().contains(QStringLiteral("no update channel \u2014 ")));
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
    ASSERT_TRUE(waitForFirstFrame(window)) << frame.width() << "x" << frame.height();
    screenshot(QStringLiteral("end-to-end-first-run"));

    fillInAndConnect(window, key, localPort);
    if (HasFatalFailure())
        return;

    // Quit from the tray: its menu's last line.
    QRect panel;
    ASSERT_TRUE(waitFor(
        [&] {
            panel = trayPanel();
            return panel.width() >= 12;
        },
        10000));
    const QString agentFolder =
        program->runtime() + QStringLiteral("/Corvane-%1").arg(corvane.processId());
    EXPECT_TRUE(QFileInfo(agentFolder).isDir()) << agentFolder.toStdString();
    ASSERT_TRUE(clickAt(panel.center(), 3));
    QTest::qWait(500);
    screenshot(QStringLiteral("end-to-end-tray-menu"));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")}));

    ASSERT_TRUE(corvane.waitForFinished(15000)) << "still running; log:\n"
                                                << program->log().toStdString();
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

// Installed per user as 1.0.0 from a release, the program finds 1.1.0 with a
// check from the tray, installs it from the tray, quits, and comes back as
// 1.1.0 with its tunnel.
TEST_F(EndToEndTest, anUpdateChosenFromTheTrayRestartsAsTheNewVersionWithItsTunnel)
{
    ReleaseChannel channel(home.root() + QStringLiteral("/channel"));
    ASSERT_TRUE(channel.made) << channel.server.log().toStdString();
    ASSERT_TRUE(channel.publish(QStringLiteral(CORVANE_RELEASE_A), QStringLiteral("1.0.0")));
    ASSERT_TRUE(channel.install(QStringLiteral("1.0.0"), program->home()));
    const QString installed = program->home() + QStringLiteral("/.local/bin/corvane");
    const QString root = program->home() + QStringLiteral("/.local/opt/corvane");

    const SSHKey key = SSHKey::generate(QStringLiteral("update@test"));
    server->authorize({key.publicLine()});
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    const int localPort = freePort();

    const QString window = launch(installed, channel.environment());
    ASSERT_FALSE(window.isEmpty()) << "no window; log:\n" << program->log().toStdString();
    ASSERT_TRUE(waitForFirstFrame(window));
    EXPECT_TRUE(program->log().contains(QStringLiteral("started 1.0.0")));
    fillInAndConnect(window, key, localPort);
    if (HasFatalFailure())
        return;
    // Connect every entry at start: the tunnel comes back after the update.
    switchOnAutoEnable();
    if (HasFatalFailure())
        return;
    // The autostart file starts the program through `current`, so it
    // survives the update.
    const QString autostart = program->config() + QStringLiteral("/autostart/corvane.desktop");
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(autostart); }, 10000));
    EXPECT_TRUE(readText(autostart).contains(QStringLiteral("Exec=\"") + root +
                                             QStringLiteral("/current/bin/corvane\"\n")))
        << readText(autostart).toStdString();

    // The start-up check found nothing; now 1.1.0 is published and a check
    // from the tray downloads it.
    ASSERT_TRUE(channel.publish(QStringLiteral(CORVANE_RELEASE_B), QStringLiteral("1.1.0")));
    chooseFromTray(2);
    ASSERT_TRUE(
        waitFor([&] { return program->log().contains(QStringLiteral("downloaded 1.1.0")); }, 30000))
        << program->log().toStdString();
    QTest::qWait(300);
    screenshot(QStringLiteral("end-to-end-update-badge"));

    // The tray's update line now installs it.
    chooseFromTray(2);
    ASSERT_TRUE(corvane.waitForFinished(20000)) << "still running; log:\n"
                                                << program->log().toStdString();
    EXPECT_EQ(corvane.exitCode(), 0);
    ASSERT_TRUE(waitFor(
        [&] {
            const QString log = program->log();
            const qsizetype started = log.indexOf(QStringLiteral("started 1.1.0"));
            return started >= 0 && log.indexOf(QStringLiteral("\u2014 connected"), started) >= 0;
        },
        30000))
        << program->log().toStdString();
    EXPECT_FALSE(program->log().contains(QStringLiteral("did not install")));
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/current")).symLinkTarget(),
              root + QStringLiteral("/versions/1.1.0"));

    std::string answer;
    waitFor(
        [&] {
            TcpClient client(localPort);
            answer = client.connected() ? client.roundTrip("after the update") : std::string();
            return answer == "after the update";
        },
        15000);
    EXPECT_EQ(answer, "after the update");
}

// The archive offered as 1.1.0 holds 1.0.0: after the restart the program
// says the update did not install and withholds 1.1.0 from then on.
TEST_F(EndToEndTest, anUpdateThatDidNotTakeIsReportedAndWithheld)
{
    ReleaseChannel channel(home.root() + QStringLiteral("/channel"));
    ASSERT_TRUE(channel.made) << channel.server.log().toStdString();
    ASSERT_TRUE(channel.publish(QStringLiteral(CORVANE_RELEASE_A), QStringLiteral("1.0.0")));
    ASSERT_TRUE(channel.install(QStringLiteral("1.0.0"), program->home()));
    ASSERT_TRUE(channel.publish(QStringLiteral(CORVANE_RELEASE_A), QStringLiteral("1.1.0")));

    const QString window =
        launch(program->home() + QStringLiteral("/.local/bin/corvane"), channel.environment());
    ASSERT_FALSE(window.isEmpty()) << "no window; log:\n" << program->log().toStdString();
    // The start-up check finds and downloads it by itself.
    ASSERT_TRUE(
        waitFor([&] { return program->log().contains(QStringLiteral("downloaded 1.1.0")); }, 30000))
        << program->log().toStdString();
    chooseFromTray(2);
    ASSERT_TRUE(corvane.waitForFinished(20000)) << "still running; log:\n"
                                                << program->log().toStdString();

    ASSERT_TRUE(waitFor(
        [&] {
            return program->log().contains(
                QStringLiteral("1.1.0 was applied and did not install; still 1.0.0"));
        },
        30000))
        << program->log().toStdString();
    EXPECT_TRUE(waitFor(
        [&] {
            return program->log().contains(QStringLiteral(
                "1.1.0 is withheld \u2014 it was applied before and did not install"));
        },
        30000))
        << program->log().toStdString();
    QTest::qWait(500);
    screenshot(QStringLiteral("end-to-end-update-did-not-install"));
}

// The archive offered as 1.1.0 holds a program that ends at once: the
// previous version's program, which starts it after the update, points
// `current` back and starts itself, and that start withholds 1.1.0.
TEST_F(EndToEndTest, aNewVersionThatCannotStartIsRolledBack)
{
    ReleaseChannel channel(home.root() + QStringLiteral("/channel"));
    ASSERT_TRUE(channel.made) << channel.server.log().toStdString();
    ASSERT_TRUE(channel.publish(QStringLiteral(CORVANE_RELEASE_A), QStringLiteral("1.0.0")));
    ASSERT_TRUE(channel.install(QStringLiteral("1.0.0"), program->home()));
    ASSERT_TRUE(channel.publish(QStringLiteral("/bin/false"), QStringLiteral("1.1.0")));
    const QString root = program->home() + QStringLiteral("/.local/opt/corvane");

    const QString window =
        launch(program->home() + QStringLiteral("/.local/bin/corvane"), channel.environment());
    ASSERT_FALSE(window.isEmpty()) << "no window; log:\n" << program->log().toStdString();
    ASSERT_TRUE(
        waitFor([&] { return program->log().contains(QStringLiteral("downloaded 1.1.0")); }, 30000))
        << program->log().toStdString();
    chooseFromTray(2);
    ASSERT_TRUE(corvane.waitForFinished(20000)) << "still running; log:\n"
                                                << program->log().toStdString();

    ASSERT_TRUE(waitFor(
        [&] {
            return program->log().contains(QStringLiteral(
                "version 1.1.0 ended at its first start without starting; back to 1.0.0"));
        },
        20000))
        << program->log().toStdString();
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/current")).symLinkTarget(),
              root + QStringLiteral("/versions/1.0.0"));
    EXPECT_TRUE(waitFor(
        [&] {
            return program->log().contains(
                QStringLiteral("1.1.0 was applied and did not install; still 1.0.0"));
        },
        30000))
        << program->log().toStdString();
    EXPECT_EQ(program->log().count(QStringLiteral("started 1.0.0")), 2)
        << program->log().toStdString();
}

// The program as the Debian package installs it: package_test.sh installs
// the package and runs this case with CORVANE_INSTALLED_PROGRAM set.
TEST_F(EndToEndTest, theInstalledPackageHasNoUpdateChannelAndAutostartsItself)
{
    const QString installed = qEnvironmentVariable("CORVANE_INSTALLED_PROGRAM");
    if (installed.isEmpty())
        GTEST_SKIP() << "no installed package to try; tests/shell/package_test.sh sets one";
    const QString window = launch(installed);
    ASSERT_FALSE(window.isEmpty()) << "no window; log:\n" << program->log().toStdString();
    ASSERT_TRUE(waitForFirstFrame(window));
    EXPECT_TRUE(program->log().contains(
        QStringLiteral("no update channel \u2014 This build has no update channel.")))
        << program->log().toStdString();

    buildTwin();
    ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
    switchOnAutoEnable();
    if (HasFatalFailure())
        return;
    const QString autostart = program->config() + QStringLiteral("/autostart/corvane.desktop");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(autostart); }, 10000));
    EXPECT_TRUE(readText(autostart).contains(QStringLiteral("Exec=\"") + installed +
                                             QStringLiteral("\"\n")))
        << readText(autostart).toStdString();
}

using StatusNotifierTest = EndToEndTest;

// The tray icon through StatusNotifierItem, as most panels host it today:
// the item registers with the watcher, its icon is drawn in the model's
// colour, its tooltip is the model's, its menu (com.canonical.dbusmenu)
// holds the tray menu's lines, and activating it opens the window.
TEST_F(StatusNotifierTest, theItemFollowsTheModelHoldsTheMenuAndOpensTheWindow)
{
    StatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start()) << "no session bus: "
                                 << qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString();
    const SSHKey key = SSHKey::generate(QStringLiteral("sni@test"));
    server->authorize({key.publicLine()});
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    const int localPort = freePort();

    const QString window = launch();
    ASSERT_FALSE(window.isEmpty()) << "no window; log:\n" << program->log().toStdString();
    // Other programs on the bus may offer items too: this one is named by its process.
    const QString ours = QStringLiteral("-%1-").arg(corvane.processId());
    const auto item = [&] {
        for (const QString& registered : watcher.items()) {
            if (registered.contains(ours))
                return registered;
        }
        return QString();
    };
    ASSERT_TRUE(waitFor([&] { return !item().isEmpty(); }, 15000)) << "no item registered";
    QString service = item();
    QString path = QStringLiteral("/StatusNotifierItem");
    if (const qsizetype slash = service.indexOf(u'/'); slash > 0) {
        path = service.mid(slash);
        service = service.left(slash);
    }
    const auto property = [&](const char* name) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        call << QStringLiteral("org.kde.StatusNotifierItem") << QLatin1String(name);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        return reply.arguments().isEmpty()
                   ? QVariant()
                   : reply.arguments().first().value<QDBusVariant>().variant();
    };
    // The most common colour among the icon's opaque pixels.
    const auto iconColour = [&]() -> QColor {
        const QDBusArgument pixmaps = property("IconPixmap").value<QDBusArgument>();
        QMap<QRgb, int> counts;
        pixmaps.beginArray();
        while (!pixmaps.atEnd()) {
            int width = 0, height = 0;
            QByteArray argb;
            pixmaps.beginStructure();
            pixmaps >> width >> height >> argb;
            pixmaps.endStructure();
            for (int i = 0; i + 3 < argb.size(); i += 4) {
                // Network byte order ARGB.
                const auto* p = reinterpret_cast<const uchar*>(argb.constData() + i);
                if (p[0] == 255)
                    ++counts[qRgb(p[1], p[2], p[3])];
            }
        }
        pixmaps.endArray();
        QRgb best = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                best = it.key();
            }
        }
        return most ? QColor(best) : QColor();
    };
    const auto toolTip = [&]() -> QString {
        const QDBusArgument tip = property("ToolTip").value<QDBusArgument>();
        QString icon, title, text;
        tip.beginStructure();
        tip >> icon;
        tip.beginArray();
        while (!tip.atEnd()) {
            int w = 0, h = 0;
            QByteArray data;
            tip.beginStructure();
            tip >> w >> h >> data;
            tip.endStructure();
        }
        tip.endArray();
        tip >> title >> text;
        tip.endStructure();
        return title + u'|' + text;
    };

    EXPECT_TRUE(waitFor(
        [&] { return colourNear(iconColour(), Theme::state(StateColour::grey), 40); }, 10000))
        << iconColour().name().toStdString();
    EXPECT_TRUE(toolTip().contains(QStringLiteral("Corvane - 0/0 connected")))
        << toolTip().toStdString();

    // The menu's lines are the tray menu's.
    const QDBusObjectPath menuPath = property("Menu").value<QDBusObjectPath>();
    ASSERT_FALSE(menuPath.path().isEmpty());
    struct MenuLine {
        int id = 0;
        QString label;
        bool checked = false;
    };
    // Read as panels read it: the layout at once, no AboutToShow first.
    const auto menuLines = [&] {
        QDBusMessage layoutCall = QDBusMessage::createMethodCall(
            service, menuPath.path(), QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("GetLayout"));
        layoutCall << 0 << -1
                   << QStringList{QStringLiteral("label"), QStringLiteral("type"),
                                  QStringLiteral("toggle-state")};
        const QDBusMessage layout = QDBusConnection::sessionBus().call(layoutCall);
        QList<MenuLine> lines;
        EXPECT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
        if (layout.type() != QDBusMessage::ReplyMessage)
            return lines;
        const QDBusArgument root = layout.arguments().at(1).value<QDBusArgument>();
        int id = 0;
        QVariantMap properties;
        root.beginStructure();
        root >> id >> properties;
        root.beginArray();
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            const QDBusArgument line = child.variant().value<QDBusArgument>();
            int childId = 0;
            QVariantMap childProperties;
            QVariantList grandchildren;
            line.beginStructure();
            line >> childId >> childProperties >> grandchildren;
            line.endStructure();
            if (childProperties.value(QStringLiteral("type")).toString() !=
                QLatin1String("separator"))
                lines.append({childId, childProperties.value(QStringLiteral("label")).toString(),
                              childProperties.value(QStringLiteral("toggle-state")).toInt() == 1});
        }
        root.endArray();
        root.endStructure();
        return lines;
    };
    QStringList labels;
    for (const MenuLine& line : menuLines())
        labels.append(line.label);
    // This build has no update channel, so no update line.
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Open"), QStringLiteral("Restart"),
                                   QStringLiteral("Exit")}));

    // A connected tunnel turns the icon green and the tooltip counts it.
    ASSERT_TRUE(waitForFirstFrame(window));
    fillInAndConnect(window, key, localPort);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(waitFor(
        [&] { return colourNear(iconColour(), Theme::state(StateColour::green), 40); }, 10000))
        << iconColour().name().toStdString();
    EXPECT_TRUE(waitFor(
        [&] { return toolTip().contains(QStringLiteral("Corvane - 1/1 connected")); }, 10000))
        << toolTip().toStdString();

    // The window hidden, the program stays in the tray.
    ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+w")}));
    ASSERT_TRUE(waitFor([&] { return shownMainWindow(corvane.processId()).isEmpty(); }, 10000));

    // The tunnel has its line in the menu, checked while it is meant to be
    // up; choosing it disconnects it, and again connects it, without the window.
    const auto tunnelLine = [&]() -> std::optional<MenuLine> {
        for (const MenuLine& line : menuLines()) {
            if (line.label.startsWith(QStringLiteral("127.0.0.1 \u00b7 ")) &&
                line.label.contains(QString::number(localPort)))
                return line;
        }
        return std::nullopt;
    };
    const auto choose = [&](int id) {
        QDBusMessage event = QDBusMessage::createMethodCall(
            service, menuPath.path(), QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("Event"));
        event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(event);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    };
    std::optional<MenuLine> line = tunnelLine();
    ASSERT_TRUE(line) << labels.join(u'|').toStdString();
    EXPECT_TRUE(line->checked);
    choose(line->id);
    EXPECT_TRUE(
        waitFor([&] { return program->log().contains(QStringLiteral("\u2014 off\n")); }, 10000))
        << program->log().toStdString();
    EXPECT_TRUE(waitFor(
        [&] { return colourNear(iconColour(), Theme::state(StateColour::grey), 40); }, 10000));
    line = tunnelLine();
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->checked);
    choose(line->id);
    EXPECT_TRUE(waitFor(
        [&] { return program->log().count(QStringLiteral("\u2014 connected\n")) == 2; }, 30000))
        << program->log().toStdString();
    EXPECT_TRUE(tunnelLine().value_or(MenuLine{}).checked);
    EXPECT_TRUE(shownMainWindow(corvane.processId()).isEmpty()) << "the window stays hidden";

    // The window comes back when the item is activated.
    QDBusMessage activate = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    activate << 0 << 0;
    const QDBusMessage activated = QDBusConnection::sessionBus().call(activate);
    EXPECT_EQ(activated.type(), QDBusMessage::ReplyMessage)
        << activated.errorMessage().toStdString();
    EXPECT_TRUE(waitFor([&] { return !shownMainWindow(corvane.processId()).isEmpty(); }, 10000));
}

} // namespace

#include "EndToEndTest.moc"
