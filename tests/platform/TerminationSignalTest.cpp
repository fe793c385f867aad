// SIGTERM sent to the test's own process, with the watcher installed.
#include "platform/SignalPipeTermination.h"
#include "support/IsolatedHome.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Its address is what matters: one test installs it and checks that the same address comes back.
extern "C" void testHandler(int) {}

using Handler = void (*)(int);

// A null new action makes sigaction report the current handler without changing it.
Handler currentHandler()
{
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    return now.sa_handler;
}

} // namespace

class TerminationSignalTest : public HomeTest {};

TEST_F(TerminationSignalTest, sigtermIsReportedOnTheMainThreadAndTheProcessLives)
{
    SignalPipeTermination watcher;
    int reports = 0;
    bool onMainThread = true;
    QObject::connect(&watcher, &TerminationSignal::received, &watcher, [&] {
        ++reports;
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
    });
    ASSERT_TRUE(watcher.install());
    ASSERT_TRUE(watcher.installed());

    // The default action of SIGTERM would end the test process, so the watcher must be confirmed
    // as installed before this line.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    // Wait for the first report before sending again: a signal that is already pending is not
    // queued twice, so two quick ones could arrive as one.
    ASSERT_TRUE(waitFor([&] { return reports == 1; }));
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return reports == 2; }));
    EXPECT_TRUE(onMainThread);
}

TEST_F(TerminationSignalTest, onlyOneWatcherAtATime)
{
    SignalPipeTermination first;
    ASSERT_TRUE(first.install());
    SignalPipeTermination second;
    int secondReports = 0;
    QObject::connect(&second, &TerminationSignal::received, &second, [&] { ++secondReports; });
    // SIGTERM has one disposition per process, so the second watcher is refused while the first is
    // still installed.
    EXPECT_FALSE(second.install());
    EXPECT_FALSE(second.installed());
    EXPECT_TRUE(first.install()); // installing again is harmless
}

TEST_F(TerminationSignalTest, removingTheWatcherPutsTheEarlierHandlingBack)
{
    struct sigaction test {};
    test.sa_handler = testHandler;
    sigemptyset(&test.sa_mask);
    // Keeps the disposition found at the start, so that testHandler does not stay in place for
    // later tests.
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTERM, &test, &before), 0);
    {
        // The inner scope ends the watcher's life, so its destructor has to bring testHandler back
        // before the check that follows.
        SignalPipeTermination watcher;
        ASSERT_TRUE(watcher.install());
        EXPECT_NE(currentHandler(), &testHandler);
    }
    EXPECT_EQ(currentHandler(), &testHandler);
    ::sigaction(SIGTERM, &before, nullptr);

    // A fresh watcher can take over afterwards.
    SignalPipeTermination next;
    EXPECT_TRUE(next.install());
}

TEST_F(TerminationSignalTest, throughTheFactory)
{
    const auto watcher = TerminationSignal::system();
    int reports = 0;
    QObject::connect(watcher.get(), &TerminationSignal::received, watcher.get(),
                     [&] { ++reports; });
    ASSERT_TRUE(watcher->install());
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return reports == 1; }));
}
