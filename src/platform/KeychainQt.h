#pragma once

#include "platform/Keychain.h"

namespace corvane {

// The keychain through QtKeychain: the Secret Service on Linux, the system
// keychain on macOS. Never falls back to an unencrypted file.
class KeychainQt : public Keychain {
public:
    KeychainAnswer read(const QString& service, const QString& account) override;
    KeychainAnswer write(const QString& service, const QString& account,
                         const QByteArray& data) override;
};

} // namespace corvane
