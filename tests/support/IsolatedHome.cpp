/*
 * Moves the process environment over to a temporary folder tree and back. Changes go through
 * set(), which keeps the value it displaces in m_saved for the destructor to put back. Diagnostics
 * has to be told to reread the environment, and flushed before its file is read. The tree itself
 * is removed by m_dir, after the destructor's body.
 */
#include "support/IsolatedHome.h"

#include "platform/Diagnostics.h"

#include <QDir>
#include <QFile>

namespace corvane::test {

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString IsolatedHome::log() const
{
    Diagnostics::flush();
    return readText(stateHome() + QStringLiteral("/Logs/Corvane/Corvane.log"));
}

IsolatedHome::IsolatedHome()
{
    // Thrown before any variable is touched: the destructor does not run for a constructor that
    // throws, so nothing would be put back.
    if (!m_dir.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    for (const auto& sub : {"home", "data", "state", "config", "cache", "runtime", "tmp"})
        QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(runtimeDir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    set("HOME", home());
    set("XDG_DATA_HOME", dataHome());
    set("XDG_STATE_HOME", stateHome());
    set("XDG_CONFIG_HOME", configHome());
    set("XDG_CACHE_HOME", m_dir.path() + QStringLiteral("/cache"));
    set("XDG_RUNTIME_DIR", runtimeDir());
    set("TMPDIR", tempDir());
    // The log follows the environment only when told to.
    Diagnostics::rereadEnvironment();
}

IsolatedHome::~IsolatedHome()
{
    // Lines logged after this (by objects that outlive the home) are dropped:
    // written, they would make the removed folder again and leave it behind.
    Diagnostics::flush();
    set("CORVANE_TEST_HOST", QStringLiteral("/dev/null"));
    // Must come before the loop, which takes CORVANE_TEST_HOST away again; Diagnostics is not told
    // of that.
    Diagnostics::rereadEnvironment();
    for (const auto& [name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void IsolatedHome::set(const char* name, const QString& value)
{
    const QByteArray key(name);
    // Only the first call for a name saves. If HOME was /root and is set twice, /root is still
    // what comes back. nullopt marks a variable that was not set, as opposed to one set to
    // nothing.
    if (!m_saved.count(key)) {
        if (qEnvironmentVariableIsSet(name))
            m_saved[key] = qgetenv(name);
        else
            m_saved[key] = std::nullopt;
    }
    qputenv(name, value.toLocal8Bit());
}

QString IsolatedHome::home() const
{
    return m_dir.path() + QStringLiteral("/home");
}
QString IsolatedHome::dataHome() const
{
    return m_dir.path() + QStringLiteral("/data");
}
QString IsolatedHome::stateHome() const
{
    return m_dir.path() + QStringLiteral("/state");
}
QString IsolatedHome::configHome() const
{
    return m_dir.path() + QStringLiteral("/config");
}
QString IsolatedHome::runtimeDir() const
{
    return m_dir.path() + QStringLiteral("/runtime");
}
QString IsolatedHome::tempDir() const
{
    return m_dir.path() + QStringLiteral("/tmp");
}

} // namespace corvane::test
