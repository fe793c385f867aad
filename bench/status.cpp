// How long `corvane status --json` takes, from the real program's start to
// its exit, against a running side holding 200 entries. The goal is under
// 50 ms on an idle machine.
//
//   build/bench/corvane_bench_status [rounds] [entries]
#include "app/AppModel.h"
#include "app/Control.h"
#include "app/ScriptServer.h"
#include "platform/LocalSocketInstance.h"
#include "support/BenchKit.h"
#include "support/FakePlatform.h"
#include "support/IsolatedHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench;
using namespace corvane::test;

// This process plays the running side: it holds the model, listens on the local socket and
// answers, while each round starts the real program as the client. Both the answering and the
// waiting happen in one event loop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;

    IsolatedHome home;
    AppModel model(nullptr, std::nullopt,
                   std::make_unique<FakeLoginItem>(std::make_shared<LoginRecord>()));
    QList<Entry> entries;
    for (int i = 0; i < count; ++i) {
        Entry e;
        e.name = QStringLiteral("tunnel-%1").arg(i);
        e.server = QStringLiteral("host%1.example.org").arg(i);
        e.localPort = 20000 + i;
        e.remotePort = 5432;
        e.targetHost = QStringLiteral("db.internal");
        entries.append(e);
    }
    // The entries are only added, never connected, so the answer describes tunnels that are not
    // up.
    model.addEntries(entries);
    Control control(model);
    ScriptServer scripts(model, control, nullptr);
    LocalSocketInstance instance(home.root() + QStringLiteral("/corvane.Corvane"));
    // The bench has to be the first instance and be listening. Otherwise the client would have
    // nobody here to ask.
    if (instance.claim() != SingleInstance::Claim::first || !instance.listening()) {
        std::fprintf(stderr, "could not listen at %s\n", qPrintable(instance.path()));
        return 1;
    }
    // Connected before the first client starts, so no request can arrive without a receiver.
    QObject::connect(&instance, &SingleInstance::scriptRequested, &scripts,
                     [&scripts](ScriptRequest* request) { scripts.answer(request); });

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the client at the folder that holds the socket claimed above.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.root());
    std::vector<double> times;
    qsizetype printed = 0;
    for (int round = 0; round < rounds; ++round) {
        QProcess status;
        status.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        status.start(QStringLiteral(CORVANE_PROGRAM_PATH),
                     {QStringLiteral("status"), QStringLiteral("--json")});
        // The wait has to turn the event loop, because the client's request is answered from this
        // same thread; a blocking wait would leave both sides waiting. Exit code 1 is the expected
        // one here, and any other ends the bench.
        if (!pump([&] { return status.state() == QProcess::NotRunning; }, 30000) ||
            status.exitStatus() != QProcess::NormalExit || status.exitCode() != 1) {
            std::fprintf(stderr, "corvane status --json did not answer as expected: %s\n",
                         status.readAllStandardError().constData());
            return 1;
        }
        times.push_back(elapsedMs(timer));
        // Read after the time is taken. Only the last round's size is kept for the printout.
        printed = status.readAllStandardOutput().size();
    }
    std::printf("corvane status --json, %d entries (%lld bytes of JSON), %d rounds:\n", count,
                qlonglong(printed), rounds);
    std::printf("  median %.1f ms, slowest %.1f ms (goal: under 50 ms)\n", median(times),
                *std::max_element(times.cbegin(), times.cend()));
    return 0;
}
