#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace corvane::test {

struct Ran {
    int status = -1; // exit status, or -1 when it did not start or crashed
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end for a test, with optional standard input.
Ran runProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               int timeoutMs = 60000);

} // namespace corvane::test
