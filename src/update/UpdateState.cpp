/*
 * Turns update states into words and title-bar looks. SlotLook::of maps a controller state to a
 * look, and tip() later turns that look into a tooltip. The spinner carries its sentence along as
 * a Phrase, while the badge keeps just the version and has its sentence built when the tip is
 * asked for.
 */
#include "update/UpdateState.h"

#include "language/Language.h"

namespace corvane {

Phrase UpdateChannelAbsence::reason() const
{
    switch (which) {
    case Case::frameworkMissing:
        return Phrase::piece(QStringLiteral("This build has no updater."));
    case Case::noPublicKey:
        return Phrase::piece(QStringLiteral("This build cannot verify updates."));
    case Case::noFeed:
        return Phrase::piece(QStringLiteral("This build has no update channel."));
    case Case::developmentBuild:
        return Phrase::piece(QStringLiteral("A development build does not update itself."));
    }
    return Phrase::piece(QStringLiteral("This build has no updater."));
}

SlotLook SlotLook::of(const UpdateState& state, bool tick)
{
    switch (state.which) {
    case UpdateState::Case::downloading:
        return spinner(Phrase::piece(QStringLiteral("Downloading v{version}\u2026"),
                                     {{QStringLiteral("version"), Phrase::said(state.version)}}));
    case UpdateState::Case::checking:
        return spinner(Phrase::piece(QStringLiteral("Checking for updates\u2026")));
    case UpdateState::Case::staged:
        return badge(state.version);
    case UpdateState::Case::idle:
        break;
    }
    // Reached from idle, so a requested tick gives way to a running check, a download or a staged
    // version. The parameter hides the function of the same name, hence the qualified call.
    return tick ? SlotLook::tick() : none();
}

std::optional<QString> SlotLook::tip() const
{
    switch (which) {
    case Case::spinner:
        // A spinner without an activity still has a tip, though an empty one.
        return activity ? activity->text() : QString();
    case Case::badge:
        return Language::say(QStringLiteral("Update to v{version}"),
                             {{QStringLiteral("version"), version}});
    case Case::tick:
        return Language::say(QStringLiteral("Application is up to date"));
    case Case::none:
        break;
    }
    return std::nullopt;
}

} // namespace corvane
