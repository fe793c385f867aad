// Start-up's interface half on the offscreen platform: what the shell builds
// and when the window shows, the tray menu's callbacks, the main menu and
// its keys, and the menu following the interface language.
#include "shell/ApplicationShell.h"

#include "app/AppDelegate.h"
#include "engine/StoredRecords.h"
#include "language/Language.h"
#include "platform/Diagnostics.h"
#include "shell/MainMenu.h"
#include "ssh/SSHKey.h"
#include "support/FakePlatform.h"
#include "support/IsolatedHome.h"
#include "support/Waiting.h"
#include "views/EntryDetail.h"
#include "views/InputField.h"
#include "views/MainView.h"
#include "windows/ImportDialog.h"
#include "windows/MainWindowController.h"
#include "windows/TrayIcon.h"
#include "windows/TrayMenu.h"
#include "windows/UpdateSlotView.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Runs a real shell and delegate together, with only the single-instance object faked and the
// store, log and settings kept under the fixture's home. A test stores its entries first, if it
// wants any, then calls launch(), which builds the shell, hands its hooks to the delegate and
// starts it. What is stored and whether a tray is there decide how start-up looks, so both must be
// set before launch(). Afterwards the tests act through the shell's parts and read visibility,
// reports and the count of quits. TearDown ends whatever still runs, the delegate before the
// shell.
class ApplicationShellTest : public HomeTest {
protected:
    void SetUp() override
    {
        // A QSettings built without arguments picks its file by these two names, and setPath()
        // reaches only objects made after it. All three calls therefore come before launch(), or
        // settings would land outside the test's config home.
        QCoreApplication::setOrganizationName(QStringLiteral("corvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.configHome());
    }

    void TearDown() override
    {
        // Skips a test that failed before launch(), a delegate without a model and a quit that a
        // test already asked for. The quit finishes later, so the terminate signal is awaited
        // before anything is destroyed.
        if (delegate && delegate->model() && !delegate->shuttingDown()) {
            delegate->requestQuit();
            EXPECT_TRUE(waitFor([&] { return terminated > 0; }, 10000));
        }
        // The delegate was built from the shell's hooks, so it goes while the shell still exists.
        delegate.reset();
        shell.reset();
        // Without a running event loop, nothing else handles deleteLater(); sending the deferred
        // deletes here keeps widgets from lingering into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString storeFolder() const { return home.dataHome() + QStringLiteral("/Corvane"); }

    // Call it before launch(). It writes with the folder and key that launch() gives the delegate,
    // so start-up reads back exactly these entries.
    void storeEntries(const QList<Entry>& entries)
    {
        Store store(storeFolder(), key);
        store.save(QStringLiteral("entries"), entries);
    }

    // Fills in just enough for start-up to count the entry as set up: with a tray present, the
    // window then stays hidden. Other fields keep their defaults, and each call makes a new id and
    // key pair.
    static Entry complete()
    {
        Entry e;
        e.id = QUuid::createUuid();
        e.server = QStringLiteral("db.example.com");
        e.localPort = 5432;
        e.remotePort = 5432;
        e.privateKey = SSHKey::generate(QStringLiteral("shell@test")).pem;
        return e;
    }

    // Starts the delegate with this shell; answers how the launch went.
    AppDelegate::Launch launch()
    {
        ApplicationShell::Options options;
        // An empty bundle means no update channel: updater() stays null, and a check by hand ends
        // in a report.
        options.updates.bundle = UpdateBundle{};
        // Title and body are joined so that one string comparison covers both, as in "No updates |
        // This build has no updater."
        options.updates.report = [this](const QString& title, const QString& body) {
            reports.append(title + QStringLiteral(" | ") + body);
        };
        // Reads the fixture's member at the time of the call, so a test changes trayAvailable
        // rather than the options.
        options.trayAvailable = [this] { return trayAvailable; };
        shell = std::make_unique<ApplicationShell>(std::move(options));

        AppDelegate::System system;
        auto instance = std::make_unique<FakeSingleInstance>();
        // Ownership moves on in the next line, so the plain pointer is taken first. It must not be
        // used once the delegate is gone.
        requests = instance.get();
        system.instance = std::move(instance);
        system.storeKey = [this] { return StoreKey::Loaded{key, false}; };
        system.storeFolder = storeFolder();
        system.temporaryFolder = home.runtimeDir();
        system.knownHostsFile = storeFolder() + QStringLiteral("/known_hosts");
        system.loginItem = [] { return LoginItem::system(); };
        system.clock = TunnelClock::system();
        delegate = std::make_unique<AppDelegate>(std::move(system), shell->hooks());
        // Connected before startUp(), so a terminate sent during start-up is counted too. Counting
        // it also keeps the test process alive through a quit.
        QObject::connect(delegate.get(), &AppDelegate::terminate, delegate.get(),
                         [this] { ++terminated; });
        return delegate->startUp();
    }

    // shell->window() is the controller; this is its top-level widget. Valid only after launch()
    // has built the window.
    QWidget* window() const { return shell->window()->window(); }

    // Separators stay in the list as "-", so a position here is also the index into the menu's
    // actions().
    static QStringList titles(const QMenu* menu)
    {
        QStringList out;
        for (const QAction* a : menu->actions())
            out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

    SymmetricKey key = SymmetricKey::random();
    bool trayAvailable = true;
    std::unique_ptr<ApplicationShell> shell;
    std::unique_ptr<AppDelegate> delegate;
    FakeSingleInstance* requests = nullptr;
    QStringList reports;
    int terminated = 0;
};

TEST_F(ApplicationShellTest, buildsEveryPartOnceAndWiresTheSlotIntoTheWindow)
{
    storeEntries({complete()});
    ASSERT_EQ(launch(), AppDelegate::Launch::running);
    ASSERT_NE(shell->updates(), nullptr);
    ASSERT_NE(shell->trayMenu(), nullptr);
    ASSERT_NE(shell->trayIcon(), nullptr);
    ASSERT_NE(shell->mainMenu(), nullptr);
    ASSERT_NE(shell->window(), nullptr);
    // Comparing pointers shows that the window holds the shell's own slot, not a second one like
    // it.
    EXPECT_EQ(shell->window()->slot(), shell->slot());
    EXPECT_EQ(shell->slot()->width(), 32);

    // The updates started with the program: this build has no framework, so
    // the channel's absence is logged once and nothing else runs.
    EXPECT_EQ(
        home.log().count(QStringLiteral("no update channel \u2014 This build has no updater.")), 1);
    EXPECT_EQ(shell->updates()->updater(), nullptr);
}

struct WindowAtLaunch {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    bool completeEntry;
    bool tray;
    bool shown;
};

class WindowAtLaunchTest : public ApplicationShellTest,
                           public ::testing::WithParamInterface<WindowAtLaunch> {};

// The window stays hidden in one case only: a complete entry and a tray. Take the tray away, or
// start with nothing stored, and it must show.
TEST_P(WindowAtLaunchTest, showsTheWindowOnlyWhenTheUserNeedsAWayIn)
{
    const WindowAtLaunch c = GetParam();
    if (c.completeEntry)
        storeEntries({complete()});
    trayAvailable = c.tray;
    ASSERT_EQ(launch(), AppDelegate::Launch::running);
    // Runs what start-up has queued, so the hidden case can't pass merely because the window was
    // late.
    QCoreApplication::processEvents();
    EXPECT_EQ(window()->isVisible(), c.shown);
    // One entry in every case: the stored one, or the new one that a first run makes.
    EXPECT_EQ(delegate->model()->entries().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowAtLaunchTest,
    ::testing::Values(WindowAtLaunch{"firstRunWithTray", false, true, true},
                      WindowAtLaunch{"completeEntryWithTray", true, true, false},
                      WindowAtLaunch{"completeEntryWithoutTray", true, false, true},
                      WindowAtLaunch{"firstRunWithoutTray", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationShellTest, aSecondCopyAndAReopenBringTheSameWindowBack)
{
    storeEntries({complete()});
    ASSERT_EQ(launch(), AppDelegate::Launch::running);
    // Kept to prove at the end that the same widget came back instead of a new window.
    QWidget* w = window();
    ASSERT_FALSE(w->isVisible());

    requests->askToShow();
    EXPECT_TRUE(waitFor([&] { return w->isVisible(); }, 2000));

    shell->window()->hide();
    ASSERT_FALSE(w->isVisible());
    // Here nothing is awaited: reopen() must have shown the window by the time it returns.
    EXPECT_FALSE(delegate->reopen());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(window(), w);
}

TEST_F(ApplicationShellTest, theTrayMenuLinesReachTheWindowTheUpdatesAndTheQuit)
{
    storeEntries({complete()});
    ASSERT_EQ(launch(), AppDelegate::Launch::running);
    TrayMenu& tray = *shell->trayMenu();

    EXPECT_EQ(tray.updateRow(), std::nullopt) << "a build without an updater has no update line";
    // A busy line only tells of work under way, so choosing it must report nothing, even after the
    // queue has run.
    tray.choose(UpdateRow::busy(Phrase::piece(QStringLiteral("Checking for updates\u2026"))));
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports.isEmpty());

    // Without an update channel a manual check tells why.
    tray.choose(UpdateRow::check());
    EXPECT_EQ(reports, QStringList{QStringLiteral("No updates | This build has no updater.")});

    tray.open();
    EXPECT_TRUE(window()->isVisible());

    tray.exit();
    EXPECT_TRUE(waitFor([&] { return terminated == 1; }, 10000));
}

// The window menu's import opens one dialog over the window, modal to it,
// and brings that one back when chosen again.
TEST_F(ApplicationShellTest, theWindowMenuOpensOneImportDialogOverTheWindow)
{
    ASSERT_EQ(launch(), AppDelegate::Launch::running);
    shell->window()->show();
    QMenu* menu = shell->trayMenu()->windowMenu();
    ASSERT_NE(menu, nullptr);
    // The menu is never popped up here, so the signal that precedes opening is sent by hand for
    // lines that are filled in on it.
    Q_EMIT menu->aboutToShow();
    QAction* importLine = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == QStringLiteral("Import from SSH configuration\u2026"))
            importLine = a;
    }
    ASSERT_NE(importLine, nullptr);
    EXPECT_EQ(shell->importDialog(), nullptr);

    importLine->trigger();
    // A QPointer turns null when its dialog is deleted, which the check after closing relies on; a
    // plain pointer would dangle.
    QPointer<ImportDialog> dialog = shell->importDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), window());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    importLine->trigger();
    EXPECT_EQ(shell->importDialog(), dialog.data());

    // Closed, it is gone, and the next choice makes a fresh one.
    ASSERT_TRUE(waitFor([&] { return !dialog->isReading(); }, 30000));
    dialog->reject();
    // Carries out the delete that closing left pending; until then the old dialog would still
    // exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(shell->importDialog(), nullptr);
    importLine->trigger();
    EXPECT_NE(shell->importDialog(), nullptr);
}

// The tray is the way in while the window is hidden; when the last tray goes
// away, the window comes so the program is never out of reach.
TEST_F(ApplicationShellTest, theWindowOpensWhenTheLastTrayGoesAway)
{
    storeEntries({complete()});
    ASSERT_EQ(launch(), AppDelegate::Launch::running);
    QWidget* w = window();
    ASSERT_NE(w, nullptr);
    shell->window()->hide();
    // Sent on the icon's behalf, so the test needs no real tray host.
    Q_EMIT shell->trayIcon()->hostChanged(TrayIcon::Host::statusNotifier);
    EXPECT_FALSE(w->isVisible()) << "a tray that comes opens nothing";
    Q_EMIT shell->trayIcon()->hostChanged(TrayIcon::Host::none);
    EXPECT_TRUE(w->isVisible());
}

TEST_F(ApplicationShellTest, theMainMenuHasItsItemsAndKeys)
{
    storeEntries({complete()});
    ASSERT_EQ(launch(), AppDelegate::Launch::running);
    const QList<QMenu*> menus = shell->mainMenu()->menus();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->title(), QStringLiteral("Corvane"));
    EXPECT_EQ(titles(menus[0]), QStringList{QStringLiteral("Quit Corvane")});
    EXPECT_EQ(menus[1]->title(), QStringLiteral("Edit"));
    EXPECT_EQ(titles(menus[1]),
              (QStringList{QStringLiteral("Undo"), QStringLiteral("Redo"), QStringLiteral("-"),
                           QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"),
                           QStringLiteral("Select All")}));
    EXPECT_EQ(menus[2]->title(), QStringLiteral("Window"));
    EXPECT_EQ(titles(menus[2]), (QStringList{QStringLiteral("Close"), QStringLiteral("Minimize")}));

    // Indices into the Edit menu count the separator: 0 Undo, 1 Redo, 2 separator, 3 Cut, 4 Copy,
    // 5 Paste, 6 Select All.
    const struct {
        QAction* action;
        QKeySequence keys;
    } keys[] = {
        {shell->mainMenu()->quitAction(), QKeySequence(QStringLiteral("Ctrl+Q"))},
        {shell->mainMenu()->closeAction(), QKeySequence(QStringLiteral("Ctrl+W"))},
        {shell->mainMenu()->minimizeAction(), QKeySequence(QStringLiteral("Ctrl+M"))},
        {menus[1]->actions()[0], QKeySequence(QStringLiteral("Ctrl+Z"))},
        {menus[1]->actions()[1], QKeySequence(QStringLiteral("Ctrl+Shift+Z"))},
        {menus[1]->actions()[6], QKeySequence(QStringLiteral("Ctrl+A"))},
    };
    for (const auto& k : keys)
        EXPECT_EQ(k.action->shortcut(), k.keys) << k.action->text().toStdString();
}

TEST_F(ApplicationShellTest, theEditItemsActOnTheFocusedField)
{
    ASSERT_EQ(launch(), AppDelegate::Launch::running);
    // Nothing is stored, so the window shows by itself; it must be active before a field can take
    // the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    QLineEdit* server =
        shell->window()->mainView()->detail()->field(Draft::Field::server)->lineEdit();
    server->setFocus();
    QTest::keyClicks(server, QStringLiteral("db.example.com"));
    // Leaves nothing selected, so the selection checked below can only come from the menu.
    server->deselect();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == server; }, 2000));

    const QList<QMenu*> menus = shell->mainMenu()->menus();
    // The order matters: Select All marks the whole text, Cut then empties the field, and Undo has
    // that cut to take back.
    menus[1]->actions()[6]->trigger(); // Select All
    EXPECT_EQ(server->selectedText(), QStringLiteral("db.example.com"));
    menus[1]->actions()[3]->trigger(); // Cut
    EXPECT_EQ(server->text(), QString());
    menus[1]->actions()[0]->trigger(); // Undo
    EXPECT_EQ(server->text(), QStringLiteral("db.example.com"));
}

TEST_F(ApplicationShellTest, theWindowKeysMinimizeCloseAndQuitWithoutClashing)
{
    ASSERT_EQ(launch(), AppDelegate::Launch::running); // first run: the window shows
    QWidget* w = window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));

    QTest::keyClick(w, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(w->isMinimized());
    shell->window()->show();
    // Clears the minimized state, since the next key needs an active window.
    w->setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));

    // Ctrl+W is the window's own key; the menu's Close must not make it ambiguous.
    QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(w->isVisible());

    // Ctrl+W has just hidden the window, and its shortcuts work only while it is shown and active.
    shell->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return terminated == 1; }, 10000));
}

TEST_F(ApplicationShellTest, aLanguageChangeRebuildsTheMainMenuInThatLanguage)
{
    storeEntries({complete()});
    ASSERT_EQ(launch(), AppDelegate::Launch::running);

    delegate->model()->setLanguage(QStringLiteral("German"));
    QCoreApplication::processEvents();
    ASSERT_NE(shell->mainMenu(), nullptr);
    // Fetched after the change, because menus taken earlier would belong to the replaced main
    // menu.
    const QList<QMenu*> menus = shell->mainMenu()->menus();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->title(), QStringLiteral("Corvane"));
    EXPECT_EQ(titles(menus[0]), QStringList{QStringLiteral("Corvane beenden")});
    EXPECT_EQ(menus[1]->title(), QStringLiteral("Bearbeiten"));
    EXPECT_EQ(menus[2]->title(), QStringLiteral("Fenster"));

    // The old menu's keys left the window with it: Ctrl+Q still quits once.
    int quits = 0;
    // Two enabled actions with one key make it ambiguous, and Qt then triggers neither. A leftover
    // from the old menu would give 2 here.
    for (QAction* a : window()->actions())
        quits += a->shortcut() == QKeySequence(QStringLiteral("Ctrl+Q")) ? 1 : 0;
    EXPECT_EQ(quits, 1);
}

} // namespace
