// Opening a sealed file with a fixed key: any bytes either open or fail with
// the sealed file's own failure; sealing the input opens to it again, and a
// changed byte never opens.
#include "FuzzInput.h"
#include "store/SealedFile.h"

using namespace corvane;
using namespace corvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const SymmetricKey key = *SymmetricKey::fromBytes(QByteArray(32, char(0x5a)));
    const QByteArray input = bytes(data, size);
    try {
        const QByteArray plain = SealedFile::open(input, key);
        require(input.size() == SealedFile::nonceSize + plain.size() + SealedFile::tagSize,
                "an opened box is nonce, text and tag");
    } catch (const SealedFile::Failure& failure) {
        require(failure.which() == SealedFile::Failure::cannotOpen, "the failure is cannotOpen");
    }

    const QByteArray sealed = SealedFile::seal(input, key);
    require(SealedFile::open(sealed, key) == input, "a sealed text opens to itself");
    QByteArray changed = sealed;
    const qsizetype at = size == 0 ? 0 : qsizetype(data[0]) % changed.size();
    changed[at] = char(changed.at(at) ^ 0x01);
    bool opened = true;
    try {
        SealedFile::open(changed, key);
    } catch (const SealedFile::Failure&) {
        opened = false;
    }
    require(!opened, "a changed box does not open");
    return 0;
}
