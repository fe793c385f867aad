#pragma once

#include "language/Phrase.h"
#include "store/SealedFile.h"

#include <QString>

namespace corvane {

class Keychain;

// The store's key: 32 random bytes kept in the user's keychain, made on
// first use and never replaced or deleted afterwards.
class StoreKey {
public:
    // The keychain refused or failed; carries the keychain's own code and message.
    class Failure : public Phrased {
    public:
        Failure(int status, QString message) : m_status(status), m_message(std::move(message)) {}

        int status() const { return m_status; }
        // The keychain's message; may be empty.
        const QString& message() const { return m_message; }
        Phrase phrase() const override;

    private:
        int m_status;
        QString m_message;
    };

    struct Loaded {
        SymmetricKey key;
        // The key was made just now (first run on this account).
        bool made = false;
    };

    // The keychain item the application uses.
    static QString service() { return QStringLiteral("corvane.Corvane.store"); }
    static QString account() { return QStringLiteral("store"); }

    // Throws Failure.
    static Loaded loadOrCreate();
    static Loaded loadOrCreate(Keychain& keychain, const QString& service, const QString& account);
};

} // namespace corvane
