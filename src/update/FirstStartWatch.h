#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace corvane {

// What the relaunch waiter does after an update: the previous version's own
// program, started with arguments(), starts the new version from `current`
// and watches it. If it ends within the grace time without having logged its
// "started <version>" line, `current` goes back to the previous version and
// that one starts instead; its start then says that the update did not take
// and withholds that version, as for any update that did not take.
class FirstStartWatch {
public:
    static constexpr int graceMs = 10 * 1000;
    static constexpr const char* option = "--after-update";

    // The arguments the waiter starts the previous program with.
    static QStringList arguments(const QString& root, const QString& newVersion,
                                 const QString& previousVersion);
    // Read back from a command line (the program's name first); absent when
    // it is not such a command line.
    static std::optional<FirstStartWatch> fromCommandLine(const QStringList& arguments);

    FirstStartWatch(QString root, QString newVersion, QString previousVersion);

    // Starts the new version and watches it; returns this process's exit
    // code, unless `startPrevious` replaced the process.
    int run();

    // Where the "started" line is looked for.
    QString logFile;
    int graceTimeMs = graceMs;
    // Starts the previous version in place of this process (exec).
    std::function<int(const QString& program)> startPrevious;

private:
    QString program() const;

    QString m_root;
    QString m_newVersion;
    QString m_previousVersion;
};

} // namespace corvane
