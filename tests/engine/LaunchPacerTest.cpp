// Launch pacing per server: never more turns held at one server than the
// limit, a released turn lets the next launch go in order, and servers do
// not wait for each other. Counted, never timed.
#include "engine/LaunchPacer.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

// Runs everything the event loop has queued so far.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(LaunchPacerTest, atMostTheLimitGoAtOnceAndEachReleaseLetsTheNextGoInOrder)
{
    LaunchPacer pacer(3);
    const QString server = QStringLiteral("db.example.com:22");
    std::vector<int> went;
    std::vector<LaunchPacer::Ticket> tickets;
    for (int i = 0; i < 10; ++i)
        tickets.push_back(pacer.request(server, [&went, i] { went.push_back(i); }));
    // Nothing runs inside request(): a caller is never re-entered.
    EXPECT_TRUE(went.empty());
    settle();
    EXPECT_EQ(went, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(pacer.inFlight(server), 3);
    EXPECT_EQ(pacer.waiting(server), 7);

    pacer.release(tickets[1]);
    settle();
    EXPECT_EQ(went, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(pacer.inFlight(server), 3);

    // Releasing twice, or a ticket that never was, frees nothing more.
    pacer.release(tickets[1]);
    pacer.release(9999);
    settle();
    EXPECT_EQ(went.size(), 4u);
    EXPECT_EQ(pacer.inFlight(server), 3);
}

TEST(LaunchPacerTest, underRandomReleasesTheLimitIsNeverPassedAndEveryLaunchGoesOnce)
{
    for (int limit : {1, 2, 8}) {
        LaunchPacer pacer(limit);
        const QString server = QStringLiteral("127.0.0.1:2222");
        int holding = 0;
        int most = 0;
        std::vector<int> count(200, 0);
        std::vector<LaunchPacer::Ticket> held;
        std::vector<LaunchPacer::Ticket> tickets(200);
        for (int i = 0; i < 200; ++i) {
            tickets[size_t(i)] = pacer.request(server, [&, i] {
                ++count[size_t(i)];
                ++holding;
                most = std::max(most, holding);
                held.push_back(tickets[size_t(i)]);
            });
        }
        QRandomGenerator random(42 + limit);
        for (int round = 0; round < 2000 && (pacer.inFlight(server) > 0 || pacer.waiting(server) > 0);
             ++round) {
            settle();
            EXPECT_LE(pacer.inFlight(server), limit);
            if (held.empty())
                continue;
            // Handshakes end in any order: through authentication or failed.
            const size_t pick = random.bounded(quint32(held.size()));
            const LaunchPacer::Ticket done = held[pick];
            held.erase(held.begin() + qsizetype(pick));
            --holding;
            pacer.release(done);
        }
        EXPECT_EQ(most, limit) << "limit " << limit;
        EXPECT_EQ(std::count(count.begin(), count.end(), 1), 200) << "limit " << limit;
        EXPECT_EQ(pacer.inFlight(server), 0);
    }
}

TEST(LaunchPacerTest, aLaunchCalledOffWhileWaitingNeverGoesAndFreesItsPlace)
{
    LaunchPacer pacer(1);
    const QString server = QStringLiteral("a:22");
    std::vector<int> went;
    const auto first = pacer.request(server, [&] { went.push_back(1); });
    const auto second = pacer.request(server, [&] { went.push_back(2); });
    pacer.request(server, [&] { went.push_back(3); });
    settle();
    EXPECT_EQ(went, std::vector<int>{1});
    pacer.release(second);
    EXPECT_EQ(pacer.waiting(server), 1);
    pacer.release(first);
    settle();
    EXPECT_EQ(went, (std::vector<int>{1, 3}));

    // Given a turn but called off before the event loop ran it: it never goes.
    std::vector<int> late;
    LaunchPacer quick(2);
    const auto gone = quick.request(server, [&] { late.push_back(1); });
    quick.release(gone);
    settle();
    EXPECT_TRUE(late.empty());
    EXPECT_EQ(quick.inFlight(server), 0);
}

TEST(LaunchPacerTest, serversDoNotWaitForEachOther)
{
    LaunchPacer pacer(2);
    std::vector<QString> went;
    for (int i = 0; i < 5; ++i)
        pacer.request(QStringLiteral("busy:22"), [&] { went.push_back(QStringLiteral("busy")); });
    // The same host on another port is another server.
    pacer.request(QStringLiteral("busy:2222"), [&] { went.push_back(QStringLiteral("other port")); });
    pacer.request(QStringLiteral("idle:22"), [&] { went.push_back(QStringLiteral("idle")); });
    settle();
    EXPECT_EQ(std::count(went.begin(), went.end(), QStringLiteral("busy")), 2);
    EXPECT_EQ(std::count(went.begin(), went.end(), QStringLiteral("other port")), 1);
    EXPECT_EQ(std::count(went.begin(), went.end(), QStringLiteral("idle")), 1);
    EXPECT_EQ(pacer.waiting(QStringLiteral("busy:22")), 3);
}

} // namespace
