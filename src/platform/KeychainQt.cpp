/*
 * Turns QtKeychain's asynchronous jobs into blocking calls. Both methods set up a job on the stack
 * and hand it to run(), which starts it, waits for its signal and sorts its error into done,
 * notFound or failed. Only read() then goes back to the job, to fetch the bytes.
 */
#include "platform/KeychainQt.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace corvane {

namespace {

// QtKeychain answers through a signal, possibly before start() returns; a
// local loop waits for it so that callers get a plain result.
KeychainAnswer run(QKeychain::Job& job)
{
    // The job lives on the caller's stack, so it must not delete itself on finishing.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);

    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    job.start();
    // A quit() before exec() has no effect, so entering the loop after an early answer would wait
    // forever.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    KeychainAnswer answer;
    answer.status = int(job.error());
    answer.message = job.errorString();
    switch (job.error()) {
    case QKeychain::NoError:
        answer.outcome = KeychainAnswer::Outcome::done;
        break;
    case QKeychain::EntryNotFound:
        answer.outcome = KeychainAnswer::Outcome::notFound;
        break;
    default:
        answer.outcome = KeychainAnswer::Outcome::failed;
        break;
    }
    return answer;
}

} // namespace

KeychainAnswer KeychainQt::read(const QString& service, const QString& account)
{
    QKeychain::ReadPasswordJob job(service);
    job.setKey(account);
    KeychainAnswer answer = run(job);
    if (answer.outcome == KeychainAnswer::Outcome::done)
        answer.data = job.binaryData();
    return answer;
}

KeychainAnswer KeychainQt::write(const QString& service, const QString& account,
                                 const QByteArray& data)
{
    QKeychain::WritePasswordJob job(service);
    job.setKey(account);
    job.setBinaryData(data);
    return run(job);
}

} // namespace corvane
