#pragma once

#include "engine/SSHOutput.h"
#include "language/Phrase.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace corvane {

// What the user must decide about a changed server key.
struct HostKeyChange {
    // Fingerprint of the first remembered key, "?" when it does not decode,
    // "none" when nothing is remembered.
    QString remembered;
    HostKey presented;

    friend bool operator==(const HostKeyChange&, const HostKeyChange&) = default;

    // The fingerprint form of a remembered key's base64 text.
    static QString rememberedFingerprint(const std::optional<HostKey>& key);
};

// Where one tunnel stands, and why.
struct TunnelState {
    // waiting: ssh asks the user something (a password, a code, a touch of
    // a security key) and nothing goes on until it is answered.
    enum class Case { off, connecting, connected, reconnecting, failed, waiting };

    Case which = Case::off;
    // reconnecting: the count of retries since the last reset, and when the next starts.
    int attempt = 0;
    QDateTime at;
    // reconnecting and failed; waiting: the question.
    std::optional<Phrase> reason;
    // failed, when the server presented a key that differs from the remembered one.
    std::optional<HostKeyChange> hostKey;

    static TunnelState off() { return {}; }
    static TunnelState connecting() { return of(Case::connecting); }
    static TunnelState connected() { return of(Case::connected); }
    static TunnelState reconnecting(int attempt, const QDateTime& at, const Phrase& reason)
    {
        return {Case::reconnecting, attempt, at, reason, std::nullopt};
    }
    static TunnelState waiting(const Phrase& question)
    {
        return {Case::waiting, 0, {}, question, std::nullopt};
    }
    static TunnelState failed(const Phrase& reason,
                              const std::optional<HostKeyChange>& hostKey = std::nullopt)
    {
        return {Case::failed, 0, {}, reason, hostKey};
    }

    bool is(Case c) const { return which == c; }
    static TunnelState of(Case c)
    {
        TunnelState state;
        state.which = c;
        return state;
    }
    friend bool operator==(const TunnelState&, const TunnelState&) = default;

    // The English word for the log and the lookup key of the label.
    QString word() const;
    // The short label in the interface language.
    QString label() const;
};

enum class StateColour { grey, red, amber, green };

// The one colour that sums up all tunnels.
StateColour colourOf(const QList<TunnelState>& states);

} // namespace corvane
