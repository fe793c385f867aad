#pragma once

#include "language/Phrase.h"

#include <QString>
#include <optional>

namespace corvane {

// Where the update controller stands.
struct UpdateState {
    enum class Case { idle, checking, downloading, staged };

    Case which = Case::idle;
    // The version being downloaded or waiting to be installed.
    QString version;

    static UpdateState idle() { return {}; }
    static UpdateState checking() { return {Case::checking, {}}; }
    static UpdateState downloading(const QString& v) { return {Case::downloading, v}; }
    static UpdateState staged(const QString& v) { return {Case::staged, v}; }

    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

// Why this build cannot update itself.
struct UpdateChannelAbsence {
    enum class Case { frameworkMissing, noPublicKey, noFeed, developmentBuild };

    Case which;

    Phrase reason() const;

    friend bool operator==(const UpdateChannelAbsence&, const UpdateChannelAbsence&) = default;
};

// What the title-bar indicator shows.
struct SlotLook {
    enum class Case { none, spinner, badge, tick };

    Case which = Case::none;
    // The spinner's tip.
    std::optional<Phrase> activity;
    // The badge's version.
    QString version;

    static SlotLook none() { return {}; }
    static SlotLook spinner(const Phrase& tip) { return {Case::spinner, tip, {}}; }
    static SlotLook badge(const QString& v) { return {Case::badge, std::nullopt, v}; }
    static SlotLook tick() { return {Case::tick, std::nullopt, {}}; }

    static SlotLook of(const UpdateState& state, bool tick);

    // The tooltip in the interface language; absent for none.
    std::optional<QString> tip() const;

    friend bool operator==(const SlotLook&, const SlotLook&) = default;
};

} // namespace corvane
