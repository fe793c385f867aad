/*
 * Fetches the store's key from a keychain, and makes and stores one when the keychain reports
 * none. A refusal, or an item of the wrong size, ends in a Failure rather than in a new key.
 */
#include "store/StoreKey.h"

#include "platform/Keychain.h"

namespace corvane {

Phrase StoreKey::Failure::phrase() const
{
    // An empty message falls back to the code, so status 5 reads "error 5".
    const QString error =
        m_message.isEmpty() ? QStringLiteral("error ") + QString::number(m_status) : m_message;
    return Phrase::piece(QStringLiteral("The keyring would not give Corvane its key: {error}"),
                         {{QStringLiteral("error"), Phrase::said(error)}});
}

StoreKey::Loaded StoreKey::loadOrCreate()
{
    const std::unique_ptr<Keychain> keychain = Keychain::system();
    return loadOrCreate(*keychain, service(), account());
}

StoreKey::Loaded StoreKey::loadOrCreate(Keychain& keychain, const QString& service,
                                        const QString& account)
{
    const KeychainAnswer found = keychain.read(service, account);
    switch (found.outcome) {
    // Only a definite "not found" creates a key. Doing so after a failed read could leave existing
    // files sealed under a key no longer in use.
    case KeychainAnswer::Outcome::notFound: {
        Loaded made{SymmetricKey::random(), true};
        const KeychainAnswer added = keychain.write(service, account, made.key.bytes());
        // The key is handed out only once it is stored; files sealed under a lost key could not be
        // opened again.
        if (added.outcome != KeychainAnswer::Outcome::done)
            throw Failure(added.status, added.message);
        return made;
    }
    case KeychainAnswer::Outcome::done:
        // Anything but 32 bytes is somebody else's item or a damaged one:
        // replacing it could lose the key to every sealed file.
        if (const std::optional<SymmetricKey> key = SymmetricKey::fromBytes(found.data))
            return Loaded{*key, false};
        break;
    case KeychainAnswer::Outcome::failed:
        break;
    }
    throw Failure(found.status, found.message);
}

} // namespace corvane
