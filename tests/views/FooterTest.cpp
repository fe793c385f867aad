// The footer and its language chooser, driven through real widgets: the
// count, the bulk button, the auto-enable box and the language menu.
#include "views/Footer.h"

#include "views/Button.h"
#include "views/LanguageChooser.h"
#include "views/ViewTest.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace corvane;
using namespace corvane::test;

namespace {

using Case = TunnelState::Case;

class FooterTest : public ViewTest {
protected:
    // A shown footer over the model, so clicks land where a user's would.
    std::unique_ptr<Footer> show(AppModel& m)
    {
        auto footer = std::make_unique<Footer>(m);
        footer->resize(760, footer->sizeHint().height());
        footer->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(footer.get()));
        return footer;
    }

    static TunnelState stateOf(Case c)
    {
        if (c == Case::reconnecting)
            return TunnelState::reconnecting(1, QDateTime::currentDateTimeUtc().addSecs(10),
                                             Phrase::said(QStringLiteral("test")));
        if (c == Case::failed)
            return TunnelState::failed(Phrase::said(QStringLiteral("test")));
        return TunnelState::of(c);
    }

    // The ids of entries whose tunnel is meant to be up.
    QList<QUuid> meant() const
    {
        QList<QUuid> ids;
        for (const Entry& e : model->entries())
            if (!model->state(e.id).is(Case::off))
                ids.append(e.id);
        return ids;
    }

    // Opens the chooser's menu the way a click does, hands it to `use`, and
    // closes it if `use` left it open.
    static void withMenuOpen(LanguageChooser& chooser, const std::function<void(QMenu&)>& use)
    {
        bool seen = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || seen)
                return;
            seen = true;
            poll.stop();
            use(*menu);
            if (menu->isVisible())
                menu->close();
        });
        poll.start();
        // The button's menu runs its own loop until it closes.
        QTest::mouseClick(&chooser, Qt::LeftButton);
        poll.stop();
        EXPECT_TRUE(seen) << "the menu never opened";
    }

    static QList<QAction*> items(const QMenu& menu)
    {
        QList<QAction*> found;
        for (QAction* a : menu.actions())
            if (!a->isSeparator())
                found.append(a);
        return found;
    }
};

// ---- the count and the bulk button ----

TEST_F(FooterTest, noEntriesReadZeroOfZeroAndCannotBulk)
{
    make();
    auto footer = show(*model);
    EXPECT_EQ(footer->count()->text(), QStringLiteral("0/0 connected"));
    EXPECT_EQ(footer->bulkButton()->text(), QStringLiteral("Connect all"));
    EXPECT_FALSE(footer->bulkButton()->isEnabled());
    EXPECT_EQ(footer->bulkButton()->look(), Button::Look::outline);

    QSignalSpy changes(model.get(), &AppModel::changed);
    QTest::mouseClick(footer->bulkButton(), Qt::LeftButton);
    EXPECT_EQ(changes.count(), 0) << "a disabled button calls nothing";
}

TEST_F(FooterTest, countAndCaptionFollowTheStates)
{
    const struct {
        const char* name;
        Case states[3];
        const char* count;
        const char* caption;
    } cases[] = {
        {"all off", {Case::off, Case::off, Case::off}, "0/0 connected", "Connect all"},
        {"one up", {Case::connected, Case::off, Case::off}, "1/1 connected", "Disconnect all"},
        {"two up, one failed",
         {Case::connected, Case::connected, Case::failed},
         "2/3 connected",
         "Disconnect all"},
        {"on the way",
         {Case::reconnecting, Case::connecting, Case::off},
         "0/2 connected",
         "Disconnect all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Entry> stored{complete(QStringLiteral("a.example.com")),
                                  complete(QStringLiteral("b.example.com")),
                                  complete(QStringLiteral("c.example.com"))};
        make(stored);
        {
            Footer footer(*model);
            for (int i = 0; i < 3; ++i)
                if (c.states[i] != Case::off)
                    setState(stored[i].id, stateOf(c.states[i]));
            EXPECT_EQ(footer.count()->text(), QString::fromUtf8(c.count));
            EXPECT_EQ(footer.bulkButton()->text(), QString::fromUtf8(c.caption));
            EXPECT_TRUE(footer.bulkButton()->isEnabled());
        }
        model.reset();
    }
}

TEST_F(FooterTest, theButtonConnectsAllWhenNoneIsOnAndDisconnectsAllOtherwise)
{
    const struct {
        const char* name;
        bool firstOn;
        int meantAfter;
    } cases[] = {
        {"none on: connect all", false, 2},
        {"one on: disconnect all", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Entry> stored{complete(QStringLiteral("a.example.com")),
                                  complete(QStringLiteral("b.example.com"))};
        make(stored);
        {
            auto footer = show(*model);
            if (c.firstOn)
                setState(stored[0].id, TunnelState::connected());
            ASSERT_EQ(meant().size(), c.firstOn ? 1 : 0);
            QTest::mouseClick(footer->bulkButton(), Qt::LeftButton);
            EXPECT_EQ(meant().size(), c.meantAfter);
            EXPECT_EQ(footer->bulkButton()->text(), c.meantAfter ? QStringLiteral("Disconnect all")
                                                                 : QStringLiteral("Connect all"));
        }
        model.reset();
    }
}

TEST_F(FooterTest, theButtonShowsTheRunningOperationAndCannotBePressedMeanwhile)
{
    make({complete(QStringLiteral("a.example.com")), complete(QStringLiteral("b.example.com"))});
    auto footer = show(*model);

    // The footer renders first (it connected first); this records what it
    // showed whenever the model had a bulk operation running.
    struct Seen {
        QString caption;
        bool enabled;
    };
    QList<Seen> seen;
    QObject::connect(model.get(), &AppModel::changed, footer.get(), [&] {
        if (model->bulk())
            seen.append({footer->bulkButton()->text(), footer->bulkButton()->isEnabled()});
    });

    QTest::mouseClick(footer->bulkButton(), Qt::LeftButton);
    ASSERT_FALSE(seen.isEmpty());
    for (const Seen& s : seen) {
        EXPECT_EQ(s.caption, QStringLiteral("Connecting all\u2026"));
        EXPECT_FALSE(s.enabled);
    }
    // Without a key agent every tunnel goes on to wait for a retry, which
    // ends the operation; the button comes back.
    EXPECT_FALSE(model->bulk().has_value());
    EXPECT_TRUE(footer->bulkButton()->isEnabled());
    EXPECT_EQ(footer->bulkButton()->text(), QStringLiteral("Disconnect all"));

    seen.clear();
    QTest::mouseClick(footer->bulkButton(), Qt::LeftButton);
    ASSERT_FALSE(seen.isEmpty());
    for (const Seen& s : seen) {
        EXPECT_EQ(s.caption, QStringLiteral("Disconnecting all\u2026"));
        EXPECT_FALSE(s.enabled);
    }
    EXPECT_TRUE(footer->bulkButton()->isEnabled());
    EXPECT_EQ(footer->bulkButton()->text(), QStringLiteral("Connect all"));
}

// ---- auto-enable ----

TEST_F(FooterTest, autoEnableOnConnectsAllAndRegistersOffOnlyUnregisters)
{
    make({complete(QStringLiteral("a.example.com")), complete(QStringLiteral("b.example.com"))});
    auto footer = show(*model);
    QCheckBox* box = footer->autoEnable();
    EXPECT_EQ(box->text(), QStringLiteral("Auto-enable"));
    EXPECT_EQ(
        box->toolTip(),
        QStringLiteral("Start Corvane when you sign in, and connect every entry when it starts"));
    EXPECT_FALSE(box->isChecked());

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(model->settings().autoEnable);
    EXPECT_TRUE(login->registered);
    EXPECT_EQ(meant().size(), 2) << "every entry connects at once";
    EXPECT_TRUE(model->store()->load(QStringLiteral("settings"), Settings()).autoEnable);

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(model->settings().autoEnable);
    EXPECT_FALSE(login->registered);
    EXPECT_EQ(meant().size(), 2) << "the tunnels stay as they are";
    EXPECT_FALSE(model->store()->load(QStringLiteral("settings"), Settings()).autoEnable);
}

TEST_F(FooterTest, theBoxShowsTheStoredChoice)
{
    make();
    Footer footer(*model);
    EXPECT_FALSE(footer.autoEnable()->isChecked());
    Settings s = model->settings();
    s.autoEnable = true;
    model->setSettings(s);
    EXPECT_TRUE(footer.autoEnable()->isChecked());
    EXPECT_FALSE(login->registered) << "showing the value registers nothing";
}

// Desktop notifications are on until switched off, and the choice is kept.
TEST_F(FooterTest, notificationsBoxSwitchesThemAndKeepsTheChoice)
{
    make({complete(QStringLiteral("a.example.com"))});
    auto footer = show(*model);
    QCheckBox* box = footer->notifications();
    EXPECT_EQ(box->text(), QStringLiteral("Notifications"));
    EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(model->settings().notifications);
    EXPECT_FALSE(model->store()->load(QStringLiteral("settings"), Settings()).notifications);
    EXPECT_TRUE(meant().isEmpty()) << "no tunnel is touched";
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(model->settings().notifications);
    EXPECT_TRUE(model->store()->load(QStringLiteral("settings"), Settings()).notifications);
    ASSERT_TRUE(Language::use(QStringLiteral("French")));
    footer->render();
    EXPECT_EQ(box->text(), QStringLiteral("Notifications"));
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    footer->render();
    EXPECT_EQ(box->text(), QStringLiteral("Benachrichtigungen"));
    ASSERT_TRUE(Language::use(QStringLiteral("English")));
}

// ---- the language chooser ----

TEST_F(FooterTest, theMenuListsEveryLanguageAndChecksOnlyTheCurrent)
{
    make();
    auto footer = show(*model);
    LanguageChooser& chooser = *footer->languageChooser();
    EXPECT_TRUE(chooser.autoRaise()) << "borderless";
    EXPECT_EQ(chooser.toolTip(), QStringLiteral("Interface language"));
    EXPECT_EQ(chooser.accessibleName(), QStringLiteral("Language"));

    const QList<Language::Info>& languages = Language::languages();
    ASSERT_GE(languages.size(), 3);
    for (const QString& current : {QStringLiteral("English"), QStringLiteral("Russian")}) {
        SCOPED_TRACE(current.toStdString());
        model->setLanguage(current);
        withMenuOpen(chooser, [&](QMenu& menu) {
            const QList<QAction*> shown = items(menu);
            ASSERT_EQ(shown.size(), languages.size());
            int checked = 0;
            for (int i = 0; i < languages.size(); ++i) {
                EXPECT_EQ(shown[i]->text(), Language::listedName(languages[i].name));
                EXPECT_TRUE(shown[i]->isCheckable());
                if (shown[i]->isChecked()) {
                    ++checked;
                    EXPECT_EQ(languages[i].name, current);
                }
            }
            EXPECT_EQ(checked, 1);
        });
    }
    // Opened again, the menu is the same: nothing piles up.
    withMenuOpen(chooser, [&](QMenu& menu) { EXPECT_EQ(items(menu).size(), languages.size()); });
}

TEST_F(FooterTest, theCaptionIsTheLanguagesOwnNameWhateverTheInterfaceLanguage)
{
    make();
    Footer footer(*model);
    for (const Language::Info& info : Language::languages()) {
        model->setLanguage(info.name);
        ASSERT_EQ(Language::currentInfo().name, info.name);
        EXPECT_EQ(footer.languageChooser()->text(), info.own) << info.name.toStdString();
    }
    EXPECT_EQ(footer.languageChooser()->text(), QStringLiteral("日本語"));
}

TEST_F(FooterTest, choosingALanguageRendersTheFooterInIt)
{
    make();
    auto footer = show(*model);
    withMenuOpen(*footer->languageChooser(), [](QMenu& menu) {
        for (QAction* a : menu.actions())
            if (a->text().startsWith(QStringLiteral("German"))) {
                QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(a).center());
                return;
            }
        ADD_FAILURE() << "no German in the menu";
    });
    EXPECT_EQ(model->settings().language, QStringLiteral("German"));
    EXPECT_EQ(model->store()->load(QStringLiteral("settings"), Settings()).language,
              QStringLiteral("German"));
    EXPECT_EQ(footer->languageChooser()->text(), QStringLiteral("Deutsch"));
    EXPECT_EQ(footer->languageChooser()->toolTip(), QStringLiteral("Sprache der Oberfläche"));
    EXPECT_EQ(footer->autoEnable()->text(), QStringLiteral("Automatisch aktivieren"));
    EXPECT_EQ(footer->count()->text(), QStringLiteral("0/0 verbunden"));
    EXPECT_EQ(footer->bulkButton()->text(), QStringLiteral("Alle verbinden"));

    // The current language chosen again changes nothing.
    QSignalSpy changes(model.get(), &AppModel::changed);
    QSignalSpy languageChanges(Language::notifier(), &LanguageNotifier::changed);
    withMenuOpen(*footer->languageChooser(), [](QMenu& menu) {
        for (QAction* a : menu.actions())
            if (a->isChecked())
                a->trigger();
    });
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(languageChanges.count(), 0);
    EXPECT_EQ(footer->languageChooser()->text(), QStringLiteral("Deutsch"));
    EXPECT_EQ(footer->autoEnable()->text(), QStringLiteral("Automatisch aktivieren"));
}

TEST_F(FooterTest, screenshot)
{
    const QList<Entry> stored{complete(QStringLiteral("a.example.com")),
                              complete(QStringLiteral("b.example.com"))};
    make(stored);
    auto footer = show(*model);
    setState(stored[0].id, TunnelState::connected());
    // The longer caption gets its room once the layout has run.
    ASSERT_TRUE(waitFor(
        [&] { return footer->bulkButton()->width() >= footer->bulkButton()->sizeHint().width(); },
        2000));
    EXPECT_EQ(footer->count()->text(), QStringLiteral("1/1 connected"));
    EXPECT_EQ(footer->bulkButton()->text(), QStringLiteral("Disconnect all"));
    const QString path = screenshot(*footer, QStringLiteral("footer"));
    EXPECT_FALSE(QImage(path).isNull());
}

} // namespace
