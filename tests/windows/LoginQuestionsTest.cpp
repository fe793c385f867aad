// ssh's questions during an ssh login, end to end: a real sshd asks a
// throwaway account's password, ssh runs the real program as its asker, the
// question reaches the model, the dialog shows it over the window and the
// typed answer logs in. Hidden, the window's place is taken by a desktop
// notification (python3-dbusmock's server on a private bus).
#include "windows/LoginQuestions.h"

#include "app/TunnelNotices.h"
#include "ssh/Agent.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"
#include "support/NotificationServer.h"
#include "support/Programs.h"
#include "support/SshServer.h"
#include "support/Waiting.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using Case = TunnelState::Case;

namespace {

// Sets up the whole chain: an account, an sshd that accepts just its password, an ssh
// configuration that leads there, and a model with one entry for it. Connecting that entry makes
// ssh ask; the question passes through the agent into the model, where LoginQuestions turns it
// into a dialog and TunnelNotices into a notification, depending on whether the window is visible.
// Tests drive the dialog and watch the state of the entry.
class LoginQuestionsTest : public HomeTest {
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps the test body from running, but TearDown still
        // runs, which is why it checks what exists.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to make a throwaway account";
        // The process id keeps test programs that run side by side from sharing an account.
        account = QStringLiteral("corvane-q%1").arg(::getpid());
        // 64 random bits written in base 36, so digits and lower case letters.
        password = QStringLiteral("pw-%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
        // Clears an account left by an aborted run that had the same process id. Normally there is
        // none and userdel fails, so its status is not looked at.
        runProgram(QStringLiteral("/usr/sbin/userdel"), {account});
        ASSERT_EQ(runProgram(QStringLiteral("/usr/sbin/useradd"),
                             {QStringLiteral("-M"), QStringLiteral("-d"),
                              QStringLiteral("/nonexistent"), account})
                      .status,
                  0);
        // Set at once, so that TearDown removes the account even if one of the later steps fails.
        made = true;
        // chpasswd reads "name:password" lines from standard input, which keeps the password out
        // of the argument list.
        ASSERT_EQ(runProgram(QStringLiteral("/usr/sbin/chpasswd"), {},
                             (account + u':' + password + u'\n').toUtf8())
                      .status,
                  0);

        server = std::make_unique<SshServer>(home.root() + QStringLiteral("/sshd"));
        // With keys refused here and in the client's configuration below, the login cannot succeed
        // without the password, and so ssh has to ask.
        server->setExtraConfig({QStringLiteral("UsePAM no"),
                                QStringLiteral("PasswordAuthentication yes"),
                                QStringLiteral("PubkeyAuthentication no")});
        ASSERT_TRUE(server->start()) << server->log().toStdString();
        ASSERT_TRUE(notifications.start()) << notifications.log().toStdString();

        const QString config = home.root() + QStringLiteral("/ssh_config");
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // "asking" exists only as an alias in this file; it is what the entry names as its server.
        // With /dev/null as the known hosts file ssh finds no remembered host key there and keeps
        // none.
        f.write(QStringLiteral("Host asking\n  HostName 127.0.0.1\n  Port %1\n  User %2\n"
                               "  PubkeyAuthentication no\n  UserKnownHostsFile /dev/null\n")
                    .arg(server->port())
                    .arg(account)
                    .toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        agent = std::make_unique<Agent>(home.runtimeDir());
        agent->setAskpassProgram(QStringLiteral(CORVANE_PROGRAM));
        TunnelServices services;
        // A bare pointer: the agent has to outlive the model that gets these services.
        services.agent = agent.get();
        services.knownHosts.file = home.root() + QStringLiteral("/known_hosts");
        services.sshConfig = config;

        entry.id = QUuid::createUuid();
        entry.server = QStringLiteral("asking");
        entry.login = Login::ssh;
        entry.localPort = freePort();
        // sshd connects to the echo server on this port, so bytes sent into the local port come
        // back once the tunnel stands.
        entry.remotePort = echo.port();
        auto store = std::make_unique<Store>(home.dataHome() + QStringLiteral("/Corvane"),
                                             SymmetricKey::random());
        // Saved before the model is built over this store, since that is how the model comes to
        // know the entry.
        store->save(QStringLiteral("entries"), QList<Entry>{entry});
        model = std::make_unique<AppModel>(std::move(store), services, LoginItem::system());
        window.resize(400, 300);
        questions = std::make_unique<LoginQuestions>(*model, &window);
        desktop = std::make_unique<DesktopNotifications>(notifications.bus());
        notices = std::make_unique<TunnelNotices>(*model, *desktop);
        // Asked when a question arrives; it stands in for the application's own knowledge of its
        // window.
        notices->windowShown = [this] { return window.isVisible(); };
    }

    void TearDown() override
    {
        // The reverse of the order in SetUp: the observers go before the model they watch, and the
        // model ends its tunnels before the agent they use is stopped. The account comes last,
        // because userdel can refuse one that still has processes.
        notices.reset();
        desktop.reset();
        questions.reset();
        if (model)
            model->shutDown();
        model.reset();
        if (agent)
            agent->stop();
        if (made)
            runProgram(QStringLiteral("/usr/sbin/userdel"), {account});
    }

    // Returns false once the time is up, 20 seconds unless told otherwise; callers then print
    // reason() to show where the tunnel stands.
    bool reaches(Case c, int ms = 20000)
    {
        return waitFor([&] { return model->state(entry.id).is(c); }, ms);
    }

    QString reason() const
    {
        const TunnelState s = model->state(entry.id);
        return s.reason ? s.reason->english() : QString();
    }

    // The outcome of the wait is not returned; callers test the pointer, which is null if no
    // dialog came.
    LoginQuestionDialog* dialogShown()
    {
        waitFor([&] { return questions->dialog() && questions->dialog()->isVisible(); });
        return questions->dialog();
    }

    QString account;
    QString password;
    // True once useradd has succeeded, so that TearDown does not call userdel for an account this
    // test never made.
    bool made = false;
    EchoServer echo;
    std::unique_ptr<SshServer> server;
    NotificationServer notifications;
    std::unique_ptr<Agent> agent;
    Entry entry;
    std::unique_ptr<AppModel> model;
    QWidget window;
    std::unique_ptr<LoginQuestions> questions;
    std::unique_ptr<DesktopNotifications> desktop;
    std::unique_ptr<TunnelNotices> notices;
};

// The password typed into the dialog logs in; the field holds nothing after.
TEST_F(LoginQuestionsTest, thePasswordTypedInTheDialogLogsIn)
{
    // Visible before the tunnel connects, so the question goes to the dialog and not to the
    // desktop.
    window.show();
    model->connectTunnel(entry.id);
    ASSERT_TRUE(reaches(Case::waiting)) << reason().toStdString();
    LoginQuestionDialog* dialog = dialogShown();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->promptLabel()->text().contains(QStringLiteral("password:")))
        << dialog->promptLabel()->text().toStdString();
    EXPECT_EQ(dialog->promptLabel()->textFormat(), Qt::PlainText);
    ASSERT_NE(dialog->answerField(), nullptr);
    EXPECT_EQ(dialog->answerField()->echoMode(), QLineEdit::Password);
    // The entry that asks becomes the selected one.
    EXPECT_EQ(model->selection(), std::optional<QUuid>(entry.id));
    QLineEdit* field = dialog->answerField();
    QTest::keyClicks(field, password);
    QTest::mouseClick(dialog->answerButton(), Qt::LeftButton);
    // Read straight after the click, while the dialog still exists; further down the test waits
    // for it to be gone.
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(reaches(Case::connected)) << reason().toStdString();
    EXPECT_TRUE(model->questions().isEmpty());
    EXPECT_TRUE(waitFor([&] { return !questions->dialog(); }));
    TcpClient client(*entry.localPort);
    // Travels from the local port through ssh and sshd to the echo server and back, which shows
    // that the tunnel works and not just that the state says so.
    EXPECT_EQ(client.roundTrip("asked and answered"), "asked and answered");
    // Shown in the window, the question needed no notification.
    EXPECT_TRUE(notifications.notifies().isEmpty());
}

TEST_F(LoginQuestionsTest, cancellingTheDialogStopsTheTunnel)
{
    window.show();
    model->connectTunnel(entry.id);
    LoginQuestionDialog* dialog = dialogShown();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(reaches(Case::failed)) << reason().toStdString();
    EXPECT_TRUE(reason().startsWith(QStringLiteral("You cancelled the login to asking")))
        << reason().toStdString();
    // Waits for the ssh process itself to end. Its exit must not replace the failed state, which
    // the next line checks again.
    ASSERT_TRUE(waitFor([&] { return !model->runner(entry.id)->hasChild(); }));
    EXPECT_TRUE(model->state(entry.id).is(Case::failed));
}

// With the window hidden the question is told by a notification, even with
// notifications switched off; the dialog waits for the window, and clicking
// the notification opens it on the entry.
TEST_F(LoginQuestionsTest, aHiddenWindowGetsANotificationAndTheDialogWhenShown)
{
    Settings settings = model->settings();
    settings.notifications = false;
    model->setSettings(settings);
    QList<QUuid> opened;
    // Plays the part of the application, which brings up its window when a notification is
    // clicked.
    notices->onOpen = [&](const QUuid& id) {
        opened.append(id);
        window.show();
    };
    // The window has not been shown in this test, so it counts as hidden here.
    model->connectTunnel(entry.id);
    ASSERT_TRUE(reaches(Case::waiting)) << reason().toStdString();
    ASSERT_TRUE(waitFor([&] { return !notifications.notifies().isEmpty(); }))
        << notifications.log().toStdString();
    const NotificationServer::Notify call = notifications.notifies().first();
    EXPECT_TRUE(call.body.startsWith(QStringLiteral("Waiting for you: ")))
        << call.body.toStdString();
    EXPECT_TRUE(call.body.contains(QStringLiteral("password:"))) << call.body.toStdString();
    EXPECT_EQ(questions->dialog(), nullptr);

    ASSERT_TRUE(waitFor([&] { return desktop->settled(); }));
    // Invokes the first notification by its id, as a click on it would.
    ASSERT_TRUE(notifications.invoke(NotificationServer::idOf(notifications.notifies(), 0)));
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    LoginQuestionDialog* dialog = dialogShown();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->answerField(), password);
    // Return in the field answers just like the button in the first test.
    QTest::keyClick(dialog->answerField(), Qt::Key_Return);
    ASSERT_TRUE(reaches(Case::connected)) << reason().toStdString();
}

// A prompt is the server's text: markup in it is shown as it is.
TEST_F(LoginQuestionsTest, aPromptWithMarkupIsShownAsPlainText)
{
    // Made by hand and given straight to the dialogs below, so no login runs in this test.
    AppModel::Question q{entry.id,
                         {7, QStringLiteral("t"),
                          QStringLiteral("<b>Code</b> <a href='x'>here</a>:"),
                          AskpassServer::Question::Kind::secret}};
    LoginQuestionDialog dialog(*model, q, &window);
    // A label left on its automatic format would render text that looks like HTML, and the server
    // could then choose how the prompt appears.
    EXPECT_EQ(dialog.promptLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.promptLabel()->text(), QStringLiteral("<b>Code</b> <a href='x'>here</a>:"));
    // A notice asks for nothing to be typed, so its dialog has neither a field nor an answer
    // button.
    AppModel::Question notice = q;
    notice.asked.kind = AskpassServer::Question::Kind::notice;
    LoginQuestionDialog touch(*model, notice, &window);
    EXPECT_EQ(touch.answerField(), nullptr);
    EXPECT_EQ(touch.answerButton(), nullptr);
}

} // namespace
