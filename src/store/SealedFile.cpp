/*
 * Encrypts and authenticates byte arrays with AES-256-GCM and keeps the result in one file.
 * write() seals in memory and then replaces the file through QSaveFile; read() loads the whole
 * file and hands it to open(), which returns the plain bytes only once the tag has verified.
 * SymmetricKey carries the key for both directions and wipes its own bytes on destruction.
 * setAside() needs no key: it renames the file to a name that is still free.
 */
#include "store/SealedFile.h"

#include "platform/FileSystemError.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Holds null when OpenSSL cannot allocate a context, which seal() and open() test first in their
// chains of calls.
CipherContext newContext()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

auto* bytesOf(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}

const auto* bytesOf(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

constexpr int maxCopies = 1000;

// Renames unless `to` exists; 0 or the errno, EEXIST when the name is taken.
int moveWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    // With RENAME_NOREPLACE the check and the rename are one step, so a file that appears in
    // between is not overwritten.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two errors lead to the fallback. There link() also fails with EEXIST on a taken
    // name, so setAside() can treat both ways alike.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that flag: a second name, then the old one dropped.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    if (::unlink(from.constData()) != 0) {
        // Saved first because the clean-up unlink() may change errno. Dropping the new name leaves
        // the file under its old one.
        const int error = errno;
        ::unlink(to.constData());
        return error;
    }
    return 0;
}

} // namespace

std::optional<SymmetricKey> SymmetricKey::fromBytes(const QByteArray& bytes)
{
    if (bytes.size() != size)
        return std::nullopt;
    SymmetricKey key;
    std::copy(bytes.cbegin(), bytes.cend(), key.m_bytes.begin());
    return key;
}

SymmetricKey SymmetricKey::random()
{
    SymmetricKey key;
    if (RAND_bytes(key.m_bytes.data(), int(size)) != 1)
        throw std::runtime_error("The system gave no secure random bytes.");
    return key;
}

SymmetricKey::~SymmetricKey()
{
    // A plain memset on an object about to die may be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

QByteArray SymmetricKey::bytes() const
{
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), size);
}

const char* SealedFile::Failure::what() const noexcept
{
    return "The file is not sealed with Corvane's key.";
}

QByteArray SealedFile::seal(const QByteArray& data, const SymmetricKey& key)
{
    // EVP takes lengths as int, and the limit leaves room for the 28 bytes of nonce and tag, so
    // the largest input is 2147483619 bytes.
    if (data.size() > std::numeric_limits<int>::max() - nonceSize - tagSize)
        throw Failure();
    // Five bytes of data make a box of 33: nonce at 0 to 11, ciphertext at 12 to 16, tag at 17 to
    // 32.
    QByteArray sealed(nonceSize + data.size() + tagSize, Qt::Uninitialized);
    unsigned char* nonce = bytesOf(sealed);
    unsigned char* cipherText = nonce + nonceSize;
    unsigned char* tag = cipherText + data.size();

    const CipherContext context = newContext();
    int written = 0;
    int finalWritten = 0;
    // The order matters: the cipher is chosen first, then the nonce length, then key and nonce,
    // and the tag exists only after the final call. The nonce is drawn afresh for each box because
    // GCM breaks down when one repeats under the same key. GCM does not pad, so the ciphertext
    // must be as long as the data and the final call must add nothing.
    const bool sealedAll =
        context && RAND_bytes(nonce, int(nonceSize)) == 1 &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonceSize), nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
        EVP_EncryptUpdate(context.get(), cipherText, &written, bytesOf(data), int(data.size())) ==
            1 &&
        written == data.size() &&
        EVP_EncryptFinal_ex(context.get(), cipherText + written, &finalWritten) == 1 &&
        finalWritten == 0 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tagSize), tag) == 1;
    if (!sealedAll)
        throw Failure();
    return sealed;
}

QByteArray SealedFile::open(const QByteArray& sealed, const SymmetricKey& key)
{
    // Keeps the length below from going negative; a box of exactly 28 bytes passes with length 0.
    if (sealed.size() < nonceSize + tagSize)
        throw Failure();
    const qsizetype length = sealed.size() - nonceSize - tagSize;
    const unsigned char* nonce = bytesOf(sealed);
    const unsigned char* cipherText = nonce + nonceSize;
    // The tag control takes a non-const pointer but only reads from it.
    QByteArray tag = sealed.right(tagSize);

    QByteArray plain(length, Qt::Uninitialized);
    const CipherContext context = newContext();
    int written = 0;
    int finalWritten = 0;
    // Mirrors seal(), but the tag is set before the final call, which compares it.
    // EVP_DecryptUpdate has by then filled plain with unverified bytes, so its success alone
    // proves nothing.
    const bool opened =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonceSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), bytesOf(plain), &written, cipherText, int(length)) == 1 &&
        written == length &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), bytesOf(plain) + written, &finalWritten) == 1 &&
        finalWritten == 0;
    if (!opened) {
        // Nothing of an unauthenticated box leaves this function.
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        throw Failure();
    }
    return plain;
}

QByteArray SealedFile::read(const SymmetricKey& key) const
{
    QFile file(url);
    const bool whole = file.open(QIODevice::ReadOnly);
    const QByteArray sealed = whole ? file.readAll() : QByteArray();
    // readAll() returns what it got before an error, so error() is checked too; otherwise a read
    // cut short would look like a box that does not open.
    if (!whole || file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Could not read \u201C") + url +
                              QStringLiteral("\u201D: ") + file.errorString());
    return open(sealed, key);
}

void SealedFile::write(const QByteArray& data, const SymmetricKey& key) const
{
    // Sealing comes before any change on disk, so a Failure here leaves both folder and file
    // untouched.
    const QByteArray sealed = seal(data, key);

    files::makeFolders(QFileInfo(url).absolutePath(), 0700);

    // A temporary file in the same folder, moved over the old one only once
    // it is complete and on disk, so that a crash leaves one whole file.
    QSaveFile file(url);
    bool saved = file.open(QIODevice::WriteOnly);
    if (saved) {
        // Owner only from the first byte on; a failure is not fatal (see below).
        ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
        // A short write skips commit(), the call that puts the new file in place of the old.
        saved = file.write(sealed) == sealed.size() && file.commit();
    }
    if (!saved) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileSystemError(QStringLiteral("Could not write \u201C") + url +
                              QStringLiteral("\u201D: ") + reason);
    }

    // Set again on the final name; a failure here leaves a written file.
    QFile::setPermissions(url, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString SealedFile::setAside(const QDateTime& now) const
{
    const QFileInfo info(url);
    const QString stamp = now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HHmmsszzz"));
    const QString suffix =
        info.suffix().isEmpty() ? QString() : QString(QLatin1Char('.') + info.suffix());
    const QByteArray from = QFile::encodeName(url);
    // Loads within one millisecond, or a clock set back, can meet an earlier
    // copy: that one is kept and this one takes the next number.
    for (int copy = 1; copy <= maxCopies; ++copy) {
        // With a stamp S, "hosts.sealed" becomes "hosts.unreadable-S.sealed", and
        // "hosts.unreadable-S-2.sealed" if that is taken. Only the last extension is split off.
        QString name = info.completeBaseName() + QStringLiteral(".unreadable-") + stamp;
        if (copy > 1)
            name += QLatin1Char('-') + QString::number(copy);
        const QString target = info.dir().filePath(name + suffix);
        const int error = moveWithoutReplacing(from, QFile::encodeName(target));
        if (error == 0)
            return target;
        // Only a taken name is worth another try; any other error is reported at once.
        if (error != EEXIST)
            throw FileSystemError::fromErrno(QStringLiteral("Could not move \u201C") + url +
                                                 QStringLiteral("\u201D to"),
                                             target, error);
    }
    throw FileSystemError(QStringLiteral("Could not move \u201C") + url +
                          QStringLiteral("\u201D aside: every name for this moment is taken."));
}

} // namespace corvane
