// The ssh-login part of the detail pane over a real model and the real
// ssh -G reading a configuration file of the test's own: the rows it shows
// for what ssh says, ssh's refusal, what it says before an answer, and that
// typing asks ssh only once it pauses.
#include "views/LoginSourceSection.h"

#include "views/FieldLabel.h"
#include "views/SSHSetupFixture.h"
#include "views/Theme.h"
#include "views/ViewTest.h"

#include <QLabel>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace corvane;
using namespace corvane::test;
using Row = LoginSourceSection::Row;

namespace {

// Wraps the text in U+2068 and U+2069, the marks that keep its direction apart from the sentence
// around it. They are invisible, yet the comparisons here are exact: an expected "alice" without
// them would not equal the "alice" on screen.
QString isolated(const QString& text)
{
    return QChar(0x2068) + text + QChar(0x2069);
}

// The path alone stands between the marks; the words after it belong to the sentence. This is the
// English form, so the German test builds its own through Language::say.
QString notFound(const QString& path)
{
    return isolated(path) + QStringLiteral(" - not found");
}

// The loops over this array also check the rows that must stay hidden. A Row added to the enum but
// not here would go unchecked there.
const Row allRows[] = {Row::connectsTo, Row::jumpHost,     Row::proxyCommand,
                       Row::keys,       Row::certificates, Row::agent};

// Labels a failed expectation inside a loop over rows. There is no default, so a compiler that
// warns about unhandled enumerators can point at a new Row; until it has a case of its own it
// would be reported as "agent".
const char* nameOf(Row row)
{
    switch (row) {
    case Row::connectsTo:
        return "connectsTo";
    case Row::jumpHost:
        return "jumpHost";
    case Row::proxyCommand:
        return "proxyCommand";
    case Row::keys:
        return "keys";
    case Row::certificates:
        return "certificates";
    case Row::agent:
        break;
    }
    return "agent";
}

class LoginSourceSectionTest : public ViewTest {
protected:
    void TearDown() override
    {
        // The section was built over *model, so it goes with its window before the base class
        // tears down anything of its own. The section pointer is not to be used after this.
        window.reset();
        ViewTest::TearDown();
    }

    // A saved entry that logs in with the user's setup, and its section in a window.
    QUuid entryFor(const QString& server, Login login = Login::ssh)
    {
        Entry e = complete(server);
        // With no user of its own, the entry gets the one ssh resolves, "alice" for
        // db.example.com. A user typed here would win over it.
        e.user.clear();
        e.login = login;
        // A key login keeps the private key that complete() gave it; an ssh login is set up
        // without one.
        if (login == Login::ssh)
            e.privateKey.clear();
        make({e});
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // The window is the parent and owns the section. The model must already hold the entry,
        // which is why make() comes first.
        section = new LoginSourceSection(*model, e.id, window.get());
        layout->addWidget(section);
        // The stretch takes the spare height, so the section sits at the top instead of being
        // pulled to the full 400 pixels.
        layout->addStretch(1);
        window->resize(640, 400);
        window->show();
        return e.id;
    }

    // Replaces all three fields on each call. Leaving out user and port empties them, so a call
    // with just a server also undoes an "ops" and "2222" typed earlier.
    void setServer(const QUuid& id, const QString& server, const QString& user = {},
                   const QString& port = {})
    {
        // Starts from the current draft so that the fields not named here, the login among them,
        // stay as they are. One setDraft at the end hands over the three changes together.
        Draft d = model->draft(id);
        d.server = server;
        d.user = user;
        d.sshPort = port;
        model->setDraft(id, d);
    }

    // ssh's answer for the entry, once it has come.
    const Route* route(const QUuid& id) const
    {
        const auto found = model->loginSources().constFind(id);
        // Null means either that nothing is stored for the entry or that what is stored is not a
        // Route, such as an SSHConfig::Failure. The pointer leads to the stored value, so the
        // tests fetch it again after each wait rather than keep it.
        return found == model->loginSources().cend() ? nullptr : std::get_if<Route>(&*found);
    }
    // Compares the content and not just the presence of an answer: right after setServer the
    // previous server's Route may still be stored, and a wait for any Route would then end at
    // once.
    bool answered(const QUuid& id, const QString& host, const QString& user, int port) const
    {
        const Route* r = route(id);
        return r && r->hostname == host && r->user == user && r->port == port;
    }

    // A hidden row reads as an empty string, and so would a visible row without text. Where that
    // matters, the caption's visibility is checked as well. Visibility is taken relative to the
    // window, so a row also counts as hidden when the details around it are.
    QString shown(Row row) const
    {
        return section->value(row)->isVisibleTo(window.get()) ? section->value(row)->text()
                                                              : QString();
    }

    // Being a member, this is in place before a test body calls entryFor, and so before ssh is
    // first asked about a host.
    SSHSetupFixture setup{home.root() + QStringLiteral("/ssh_config"), home.root()};
    std::unique_ptr<QWidget> window;
    // Owned by the window. It is null until entryFor has run.
    LoginSourceSection* section = nullptr;
};

// One entry and one section go through every case by edits to the draft. Each case therefore also
// checks that the rows of the one before are gone: the jump host shown for db.example.com must
// disappear for cmd.example.com.
TEST_F(LoginSourceSectionTest, showsWhatTheRealSshSaysForTheServerPortAndUser)
{
    const QUuid id = entryFor(QStringLiteral("db.example.com"));
    const QString agentShown = isolated(setup.agent);
    const struct {
        const char* name;
        QString server, user, port;
        // The value of SSH_AUTH_SOCK during the case, with nullopt for not set. The third case
        // sets it to /nowhere/agent and still expects no agent, because there the configuration
        // outranks the environment.
        std::optional<QString> authSock;
        QString host, resolvedUser;
        int resolvedPort;
        // The rows expected to be visible, with their text. A row missing from the map is expected
        // to be hidden, caption included.
        std::map<Row, QString> rows;
    } cases[] = {
        {"everything from the configuration",
         QStringLiteral("db.example.com"),
         {},
         {},
         std::nullopt,
         QStringLiteral("db.internal.example"),
         QStringLiteral("alice"),
         2200,
         {{Row::connectsTo, isolated(QStringLiteral("alice")) + QStringLiteral(" at ") +
                                isolated(QStringLiteral("db.internal.example")) +
                                QStringLiteral(", port 2200")},
          {Row::jumpHost, isolated(QStringLiteral("bastion.example"))},
          {Row::keys, isolated(setup.workKey) + QLatin1Char('\n') + notFound(setup.goneKey)},
          {Row::certificates,
           isolated(setup.extraCertificate) + QLatin1Char('\n') + isolated(setup.workCertificate)},
          {Row::agent, agentShown}}},
        {"the user and port typed win",
         QStringLiteral("db.example.com"),
         QStringLiteral("ops"),
         QStringLiteral("2222"),
         std::nullopt,
         QStringLiteral("db.internal.example"),
         QStringLiteral("ops"),
         2222,
         {{Row::connectsTo, isolated(QStringLiteral("ops")) + QStringLiteral(" at ") +
                                isolated(QStringLiteral("db.internal.example")) +
                                QStringLiteral(", port 2222")},
          {Row::jumpHost, isolated(QStringLiteral("bastion.example"))},
          {Row::keys, isolated(setup.workKey) + QLatin1Char('\n') + notFound(setup.goneKey)},
          {Row::certificates,
           isolated(setup.extraCertificate) + QLatin1Char('\n') + isolated(setup.workCertificate)},
          {Row::agent, agentShown}}},
        {"a proxy command, the agent turned off",
         QStringLiteral("cmd.example.com"),
         {},
         {},
         QStringLiteral("/nowhere/agent"),
         QStringLiteral("cmd.internal.example"),
         QStringLiteral("carol"),
         22,
         {{Row::connectsTo, isolated(QStringLiteral("carol")) + QStringLiteral(" at ") +
                                isolated(QStringLiteral("cmd.internal.example")) +
                                QStringLiteral(", port 22")},
          {Row::proxyCommand, isolated(QStringLiteral("nc %h %p"))},
          {Row::keys, isolated(setup.workKey)},
          {Row::certificates, isolated(setup.workCertificate)},
          {Row::agent, QStringLiteral("none: your SSH configuration turns it off")}}},
        {"the agent from SSH_AUTH_SOCK",
         QStringLiteral("env.example.com"),
         {},
         {},
         setup.agent,
         QStringLiteral("env.example.com"),
         QStringLiteral("erin"),
         22,
         {{Row::connectsTo, isolated(QStringLiteral("erin")) + QStringLiteral(" at ") +
                                isolated(QStringLiteral("env.example.com")) +
                                QStringLiteral(", port 22")},
          {Row::keys, notFound(setup.goneKey)},
          {Row::agent, agentShown}}},
        {"no agent at all",
         QStringLiteral("env.example.com"),
         {},
         {},
         std::nullopt,
         QStringLiteral("env.example.com"),
         QStringLiteral("erin"),
         22,
         {{Row::connectsTo, isolated(QStringLiteral("erin")) + QStringLiteral(" at ") +
                                isolated(QStringLiteral("env.example.com")) +
                                QStringLiteral(", port 22")},
          {Row::keys, notFound(setup.goneKey)},
          {Row::agent, QStringLiteral("none: ") + isolated(QStringLiteral("SSH_AUTH_SOCK")) +
                           QStringLiteral(" is not set")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the draft changes and kept until the end of the loop body, so the variable
        // holds through both the lookup and the drawing.
        ScopedVariable authSock("SSH_AUTH_SOCK", c.authSock);
        setServer(id, c.server, c.user, c.port);
        // The last two cases share a server, so the last one finds its answer already there and
        // this wait ends at once. What differs is the environment, which makes the explicit
        // render() below necessary.
        ASSERT_TRUE(waitFor([&] { return answered(id, c.host, c.resolvedUser, c.resolvedPort); }));
        // The environment is read as the section draws.
        section->render();
        EXPECT_TRUE(section->details()->isVisibleTo(window.get()));
        EXPECT_FALSE(section->status()->isVisibleTo(window.get()));
        // The lead names the server as typed, not as resolved: it says "ssh db.example.com" while
        // the first row speaks of db.internal.example.
        EXPECT_EQ(section->lead()->text(),
                  QStringLiteral("Logs in as ") + isolated(QStringLiteral("ssh ") + c.server) +
                      QStringLiteral(" does in a terminal: with your SSH configuration, your "
                                     "agent and your keys."));
        for (Row row : allRows) {
            const auto expected = c.rows.find(row);
            EXPECT_EQ(shown(row), expected == c.rows.end() ? QString() : expected->second)
                << nameOf(row);
            EXPECT_EQ(section->caption(row)->isVisibleTo(window.get()), expected != c.rows.end())
                << nameOf(row);
        }
    }
    EXPECT_EQ(section->label()->text(), QStringLiteral("SSH SETUP"));
    EXPECT_EQ(section->caption(Row::keys)->text(), QStringLiteral("Key files"));
    EXPECT_EQ(section->prompts()->text(),
              QStringLiteral("If the server asks for a password or a code, a dialog asks you "
                             "for it."));
    screenshot(*window, QStringLiteral("login-source"));
}

TEST_F(LoginSourceSectionTest, aServerSshRefusesShowsSshsOwnSentence)
{
    const QUuid id = entryFor(QStringLiteral("db.example.com"));
    // A good answer has to be on screen first; otherwise there would be no old rows whose removal
    // could be checked.
    ASSERT_TRUE(waitFor([&] { return route(id) != nullptr; }));
    ASSERT_TRUE(section->details()->isVisibleTo(window.get()));

    setServer(id, QStringLiteral("broken.example.com"));
    // contains() comes first because value() gives a default-constructed result for a missing id,
    // which says nothing about ssh's answer.
    ASSERT_TRUE(waitFor([&] {
        return model->loginSources().contains(id) &&
               std::holds_alternative<SSHConfig::Failure>(model->loginSources().value(id));
    }));
    const SSHConfig::Failure failure =
        std::get<SSHConfig::Failure>(model->loginSources().value(id));
    // With an empty sentence the comparison below would still pass, with nothing after the colon.
    EXPECT_FALSE(failure.said().isEmpty());
    QLabel* status = section->status();
    EXPECT_TRUE(status->isVisibleTo(window.get()));
    EXPECT_EQ(status->text(),
              QStringLiteral("This machine's ssh configuration could not be read: ") +
                  failure.said());
    EXPECT_EQ(status->palette().color(QPalette::WindowText), Theme::red());
    EXPECT_FALSE(section->details()->isVisibleTo(window.get())) << "no rows from an old answer";
    // The summary follows what is on screen: it ends with the failure here and equals the lead
    // once there is an answer again.
    EXPECT_TRUE(section->summary().endsWith(status->text()));

    setServer(id, QStringLiteral("db.example.com"));
    // A null check is enough here. The stored value was a Failure, so a Route can only come from
    // the new lookup.
    ASSERT_TRUE(waitFor([&] { return route(id) != nullptr; }));
    EXPECT_FALSE(status->isVisibleTo(window.get()));
    EXPECT_TRUE(section->details()->isVisibleTo(window.get()));
    EXPECT_EQ(section->summary(), section->lead()->text());
}

TEST_F(LoginSourceSectionTest, beforeAnAnswerItSaysWhatItWaitsFor)
{
    // Nothing has been asked yet when the section is made.
    const QUuid id = entryFor(QStringLiteral("db.example.com"));
    EXPECT_EQ(section->status()->text(), QStringLiteral("Looking up ") +
                                             isolated(QStringLiteral("db.example.com")) +
                                             QStringLiteral(" in your SSH configuration…"));
    EXPECT_TRUE(section->status()->isVisibleTo(window.get()));
    EXPECT_FALSE(section->details()->isVisibleTo(window.get()));
    // Still active because the test has not run the event loop since the section was made, and a
    // timer of 0 ms fires from that loop. Processing events before this line would break the
    // check.
    EXPECT_TRUE(section->lookupTimer()->isActive());
    EXPECT_EQ(section->lookupTimer()->interval(), 0) << "the first ask goes at once";
    ASSERT_TRUE(waitFor([&] { return route(id) != nullptr; }));

    // No server: nothing to ask, and no answer kept for one.
    setServer(id, QString());
    // Waits for the stored answer to be removed, not just replaced: the Route for db.example.com
    // must not outlive its server.
    ASSERT_TRUE(waitFor([&] { return !model->loginSources().contains(id); }));
    EXPECT_EQ(
        section->status()->text(),
        QStringLiteral("Once there is a server, this shows what your SSH configuration gives it."));
    // With no server to name, the lead speaks of plain ssh and has no isolated part.
    EXPECT_EQ(section->lead()->text(),
              QStringLiteral("Logs in as ssh does in a terminal: with your SSH configuration, "
                             "your agent and your keys."));
    EXPECT_FALSE(section->details()->isVisibleTo(window.get()));
}

TEST_F(LoginSourceSectionTest, typingAsksSshOnlyOnceItPauses)
{
    const QUuid id = entryFor(QStringLiteral("db.example.com"));
    ASSERT_TRUE(waitFor([&] { return route(id) != nullptr; }));
    // Every host ssh answered for, in turn, starting from the first answer.
    QStringList answers{route(id)->hostname};
    // The signal may come for changes that leave the answer alone, so a host is added only when it
    // differs from the last one. With the section as context, the connection ends when the section
    // is destroyed.
    QObject::connect(model.get(), &AppModel::changed, section, [&] {
        if (const Route* r = route(id); r && (answers.isEmpty() || answers.last() != r->hostname))
            answers << r->hostname;
    });

    // Key by key, as fast as a person types: no ssh for any part of the name.
    const QString typed = QStringLiteral("env.example.com");
    // Sets "e", "en", "env" and so on, 15 drafts in a row without running the event loop, so the
    // timer cannot fire between two of them.
    for (qsizetype n = 1; n <= typed.size(); ++n)
        setServer(id, typed.left(n));
    EXPECT_TRUE(section->lookupTimer()->isActive());
    // An edit after an answer waits the full delay, unlike the first lookup with its interval of
    // 0.
    EXPECT_EQ(section->lookupTimer()->interval(), LoginSourceSection::lookupDelayMs);
    ASSERT_TRUE(waitFor([&] { return answered(id, typed, QStringLiteral("erin"), 22); }));
    // Exactly two hosts: an answer for a part such as "env.exam" would stand between them.
    EXPECT_EQ(answers, (QStringList{QStringLiteral("db.internal.example"), typed}));
    EXPECT_FALSE(section->lookupTimer()->isActive());

    // A change back before the pause asks nothing new either.
    answers = QStringList{typed};
    // Both edits happen before any event is processed, so when the timer fires the draft already
    // names the old server again. An answer for cmd.example.com would add cmd.internal.example to
    // the list.
    setServer(id, QStringLiteral("cmd.example.com"));
    setServer(id, typed);
    ASSERT_TRUE(waitFor([&] { return !section->lookupTimer()->isActive(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(answered(id, typed, QStringLiteral("erin"), 22));
    EXPECT_EQ(answers, QStringList{typed});
}

TEST_F(LoginSourceSectionTest, aKeyLoginAsksNothingUntilItSwitches)
{
    const QUuid id = entryFor(QStringLiteral("db.example.com"), Login::key);
    QCoreApplication::processEvents();
    EXPECT_FALSE(section->lookupTimer()->isActive());
    EXPECT_FALSE(model->loginSources().contains(id));
    setServer(id, QStringLiteral("env.example.com"));
    // No events have run since the edit, so a timer started by it would still be active here.
    EXPECT_FALSE(section->lookupTimer()->isActive()) << "typing into a key login asks nothing";

    // Only the login changes. The server typed while it was a key login stays in the draft, and it
    // is the one ssh is then asked about.
    Draft d = model->draft(id);
    d.login = Login::ssh;
    model->setDraft(id, d);
    EXPECT_TRUE(section->lookupTimer()->isActive());
    EXPECT_EQ(section->lookupTimer()->interval(), 0) << "switching asks at once";
    ASSERT_TRUE(waitFor([&] {
        return answered(id, QStringLiteral("env.example.com"), QStringLiteral("erin"), 22);
    }));
}

TEST_F(LoginSourceSectionTest, followsTheLanguageAndMirrorsRightToLeft)
{
    const QUuid id = entryFor(QStringLiteral("db.example.com"));
    ASSERT_TRUE(waitFor([&] { return route(id) != nullptr; }));
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_EQ(section->caption(Row::keys)->text(), Language::say(QStringLiteral("Key files")));
    // Without this, the line above would also pass if the phrase had no translation and both sides
    // stayed English.
    EXPECT_NE(section->caption(Row::keys)->text(), QStringLiteral("Key files"));
    EXPECT_EQ(section->lead()->text(),
              QStringLiteral("Meldet sich an wie ") +
                  isolated(QStringLiteral("ssh db.example.com")) +
                  QStringLiteral(" in einem Terminal: mit Ihrer SSH-Konfiguration, Ihrem Agenten "
                                 "und Ihren Schlüsseln."));
    // The path goes in through the {file} placeholder, so a translation is free to put it anywhere
    // in its sentence.
    EXPECT_EQ(shown(Row::keys),
              isolated(setup.workKey) + QLatin1Char('\n') +
                  Language::say(QStringLiteral("{file} - not found"),
                                {{QStringLiteral("file"), isolated(setup.goneKey)}}));

    Language::use(QStringLiteral("Arabic"));
    // Set by hand because the section stands in a plain widget here, and changing the language
    // does not turn that around.
    window->setLayoutDirection(Qt::RightToLeft);
    // Lets the layout place the widgets anew before their positions are read.
    QCoreApplication::processEvents();
    // Three of the rows that db.example.com fills. A hidden one such as proxyCommand has no
    // laid-out position to compare.
    for (Row row : {Row::connectsTo, Row::keys, Row::agent}) {
        EXPECT_GT(section->caption(row)->x(), section->value(row)->x()) << nameOf(row);
        EXPECT_EQ(section->value(row)->y(), section->caption(row)->y()) << nameOf(row);
    }
    // QRect::right() is the last column inside the rectangle, so in a section 600 wide a flush
    // label ends at 599.
    EXPECT_EQ(section->label()->geometry().right(), section->width() - 1);
    // Paths have no direction of their own: they start beside their caption.
    for (Row row : allRows) {
        // AlignAbsolute keeps Qt from swapping left and right in a mirrored layout. Without it,
        // AlignRight would be drawn on the left here.
        EXPECT_EQ(section->value(row)->alignment() & (Qt::AlignHorizontal_Mask),
                  Qt::AlignAbsolute | Qt::AlignRight)
            << nameOf(row);
    }
    screenshot(*window, QStringLiteral("login-source-rtl"));
    window->setLayoutDirection(Qt::LeftToRight);
    // The language is still Arabic, so the alignment has to follow the widget's direction and not
    // the language. No events are processed in between, so it must change at once.
    EXPECT_EQ(section->value(Row::keys)->alignment() & (Qt::AlignHorizontal_Mask),
              Qt::AlignAbsolute | Qt::AlignLeft);
}

} // namespace
