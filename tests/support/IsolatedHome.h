#pragma once

#include "support/QtPrinters.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace corvane::test {

// Points HOME and the XDG folders at a fresh temporary tree for the lifetime
// of the object, and puts the previous values back afterwards, so no test
// reads or writes the real user's files.
class IsolatedHome {
public:
    IsolatedHome();
    ~IsolatedHome();
    IsolatedHome(const IsolatedHome&) = delete;
    IsolatedHome& operator=(const IsolatedHome&) = delete;

    QString root() const { return m_dir.path(); }
    QString home() const;
    QString dataHome() const;
    QString stateHome() const;
    QString configHome() const;
    QString runtimeDir() const;
    QString tempDir() const;
    // The diagnostics log as written so far (pending lines flushed first).
    QString log() const;

private:
    void set(const char* name, const QString& value);

    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// A file's text, or empty when it cannot be read.
QString readText(const QString& path);

// Fixture for tests that touch the file system or the environment.
class HomeTest : public ::testing::Test {
protected:
    IsolatedHome home;
};

} // namespace corvane::test
