/*
 * Runs one child program to completion, feeding it input and collecting its output and exit
 * status.
 */
#include "support/Programs.h"

#include <QProcess>

namespace corvane::test {

Ran runProgram(const QString& program, const QStringList& arguments, const QByteArray& input,
               const QProcessEnvironment& environment, int timeoutMs)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.start();
    Ran ran;
    if (!process.waitForStarted(timeoutMs))
        return ran;
    process.write(input);
    // Without end of file, a child that reads all its input would wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // After a timeout the child is killed and reaped, and the result keeps status -1 with no
        // output.
        process.kill();
        process.waitForFinished();
        return ran;
    }
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        ran.status = process.exitCode();
    return ran;
}

} // namespace corvane::test
