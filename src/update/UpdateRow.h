#pragma once

#include "language/Phrase.h"

#include <QDate>
#include <QString>
#include <optional>

namespace corvane {

// The update line of the tray and window menus, as the update controller
// currently sees it.
struct UpdateRow {
    enum class Case {
        busy,     // a check or download runs; the line is shown greyed out
        install,  // a new version is ready to be installed
        declined, // the user put the offered version off
        failed,   // installing the version did not work
        check,    // nothing pending: offer a check
    };

    Case which = Case::check;
    // The phrase of a busy row.
    std::optional<Phrase> activity;
    // The version of an install, declined or failed row.
    QString version;
    // On a check row: the day of the newest update feed, when no newer one
    // has come for a long time although checks ran.
    std::optional<QDate> quietSince;

    static UpdateRow busy(const Phrase& activity) { return {Case::busy, activity, {}, {}}; }
    static UpdateRow install(const QString& version)
    {
        return {Case::install, std::nullopt, version, {}};
    }
    static UpdateRow declined(const QString& version)
    {
        return {Case::declined, std::nullopt, version, {}};
    }
    static UpdateRow failed(const QString& version)
    {
        return {Case::failed, std::nullopt, version, {}};
    }
    static UpdateRow check(std::optional<QDate> quietSince = std::nullopt)
    {
        return {Case::check, std::nullopt, {}, quietSince};
    }

    // The line's text in the interface language.
    QString label() const;
    bool enabled() const { return which != Case::busy; }

    friend bool operator==(const UpdateRow&, const UpdateRow&) = default;
};

} // namespace corvane
