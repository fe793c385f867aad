/*
 * Turns tunnel states into what the user sees: a word that doubles as the translation key, one
 * colour for a whole list, and a fingerprint text for a remembered host key.
 */
#include "engine/TunnelState.h"

#include "language/Language.h"
#include "ssh/SSHKey.h"

namespace corvane {

QString HostKeyChange::rememberedFingerprint(const std::optional<HostKey>& key)
{
    if (!key)
        return QStringLiteral("none");
    const QByteArray text = key->base64.toLatin1();
    if (text.size() % 4 != 0 || key->base64.size() != text.size())
        return QStringLiteral("?");
    // Without the abort option Qt skips characters outside the alphabet, and a damaged key would
    // still get a plausible fingerprint.
    const auto blob = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!blob)
        return QStringLiteral("?");
    return fingerprint(*blob);
}

QString TunnelState::word() const
{
    switch (which) {
    case Case::off:
        return QStringLiteral("off");
    case Case::connecting:
        return QStringLiteral("connecting");
    case Case::connected:
        return QStringLiteral("connected");
    case Case::reconnecting:
        return QStringLiteral("retrying");
    case Case::waiting:
        return QStringLiteral("waiting for you");
    case Case::failed:
        break;
    }
    return QStringLiteral("failed");
}

QString TunnelState::label() const
{
    // Rewording a state in word() also changes the key looked up here.
    return Language::say(word());
}

StateColour colourOf(const QList<TunnelState>& states)
{
    bool any = false;
    bool allConnected = true;
    for (const TunnelState& state : states) {
        if (state.is(TunnelState::Case::off))
            continue;
        any = true;
        // One failure outranks all other states, so the rest need no look.
        if (state.is(TunnelState::Case::failed))
            return StateColour::red;
        if (!state.is(TunnelState::Case::connected))
            allConnected = false;
    }
    if (!any)
        return StateColour::grey;
    // Connected plus off gives green; connected plus waiting gives amber.
    return allConnected ? StateColour::green : StateColour::amber;
}

} // namespace corvane
