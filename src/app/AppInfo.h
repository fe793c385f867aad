#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace corvane {

// The application's own version and the comparison of dotted version texts
// that the update rules use.
class AppInfo {
public:
    AppInfo() = delete;

    // The version the build was made as (the CMake project version), or "0"
    // when the build carries none.
    static QString version();
    // Makes version() answer `version` from now on: for a program linked
    // once more as another version (the update tests' second release).
    static void setVersion(const QString& version);

    // Whether version text `a` is newer than `b`: compared number by number,
    // a missing number counting as 0, so 1.2 and 1.2.0 are equal. Absent when
    // either text is not a version.
    static std::optional<bool> isNewer(QStringView a, QStringView than);

    // The numbers of a version text: at least one dot, and every piece an
    // optionally signed decimal integer in the 64-bit range. Absent otherwise.
    static std::optional<QList<qint64>> parts(QStringView text);
};

} // namespace corvane
