/*
 * Supplies the platform's secret store as a new KeychainQt the caller owns.
 */
#include "platform/Keychain.h"

#include "platform/KeychainQt.h"

namespace corvane {

std::unique_ptr<Keychain> Keychain::system()
{
    return std::make_unique<KeychainQt>();
}

} // namespace corvane
