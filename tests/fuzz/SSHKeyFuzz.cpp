// A pasted private key: the reader either gives a key that reads back the
// same from its own text, or one of its failures; nothing else escapes.
#include "FuzzInput.h"
#include "ssh/SSHKey.h"

using namespace corvane;
using namespace corvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SSHKey key;
    try {
        key = SSHKey::parse(text(data, size));
    } catch (const SSHKey::Failure& failure) {
        require(!failure.phrase().english().isEmpty(), "a failure says something");
        return 0;
    }
    require(!key.publicBlob.isEmpty(), "a key has a public blob");
    require(SSHKey::parse(key.pem) == key, "a key reads back the same from its own text");
    require(SSHKey::bitsOf(key.publicBlob, key.algorithm) == key.bits, "bits follow the blob");
    require(key.publicLine().startsWith(key.algorithm + QLatin1Char(' ')),
            "the public line starts with the algorithm");
    require(key.fingerprint().startsWith(QLatin1String("SHA256:")), "a SHA256 fingerprint");
    key.authorizedKeysLine(Direction::forward, 8080);
    key.authorizedKeysLine(Direction::reverse, 65535);
    key.kind();
    return 0;
}
