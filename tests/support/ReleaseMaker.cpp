/*
 * Makes signed release material for tests: tar.xz archives, the feed records describing them, the
 * feed document and its signature. writeArchive() puts a file on disk, feedRecord() reads it back
 * to hash and sign it, feedDocument() gathers the records, and feedSignature() signs the resulting
 * bytes. The archive therefore has to be complete before its record is made, and the document
 * before its signature. ReleaseKey keeps raw key bytes and rebuilds OpenSSL's key object for each
 * signature.
 */
#include "support/ReleaseMaker.h"

#include "update/ReleaseFeed.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace corvane::test {

ReleaseKey ReleaseKey::make()
{
    ReleaseKey key;
    key.seed.resize(32);
    RAND_bytes(reinterpret_cast<unsigned char*>(key.seed.data()), 32);
    // An Ed25519 private key is its 32-byte seed, and the public key is derived from it, so the
    // seed is all that sign() needs later.
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.seed.constData()),
        32);
    key.publicKey.resize(32);
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    size_t length = 32;
    EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(key.publicKey.data()),
                                &length);
    EVP_PKEY_free(pkey);
    return key;
}

QByteArray ReleaseKey::sign(const QByteArray& message) const
{
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.constData()), 32);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // An Ed25519 signature is 64 bytes whatever the length of the message.
    QByteArray signature(64, '\0');
    size_t length = 64;
    // Ed25519 does its own hashing, so no digest is named and the whole message goes through a
    // single EVP_DigestSign() call.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.constData()),
                   size_t(message.size()));
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return signature;
}

bool writeArchive(const QString& path, const QList<ArchiveEntry>& entries)
{
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_xz(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    bool ok = true;
    for (const ArchiveEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.path.toUtf8().constData());
        archive_entry_set_perm(entry, mode_t(e.mode));
        // A fixed time keeps the entries' timestamps the same from run to run.
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        switch (e.kind) {
        case ArchiveEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size is part of the header, which is written before the content, so it must be
            // set first and match the bytes that follow.
            archive_entry_set_size(entry, e.content.size());
            break;
        case ArchiveEntry::Kind::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::Kind::link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink_utf8(entry, e.target.toUtf8().constData());
            break;
        case ArchiveEntry::Kind::hardLink:
            archive_entry_set_filetype(entry, AE_IFREG);
            // A hard link is a regular file entry that names its target and carries no data of its
            // own, hence the size of 0.
            archive_entry_set_hardlink_utf8(entry, e.target.toUtf8().constData());
            archive_entry_set_size(entry, 0);
            break;
        case ArchiveEntry::Kind::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case ArchiveEntry::Kind::device:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        }
        // After the first failure nothing more is written, but the remaining entries are still
        // created and freed.
        ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
        if (e.kind == ArchiveEntry::Kind::file && !e.content.isEmpty())
            ok = ok && archive_write_data(a, e.content.constData(), size_t(e.content.size())) ==
                           e.content.size();
        archive_entry_free(entry);
    }
    // Closing writes out the end of the archive and can fail by itself. It stands left of && so
    // that it runs even when an earlier step failed.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

QJsonObject feedRecord(const QString& archive, const QString& version, const QString& address,
                       const ReleaseKey& key)
{
    QFile file(archive);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    const QByteArray sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // The signature is made from the version, the raw digest (not its hex form) and the length;
    // the address and the notes are not part of it.
    const QByteArray message = FeedRelease::signedMessage(version, sha, bytes.size());
    QJsonObject record;
    record.insert(QStringLiteral("version"), version);
    record.insert(QStringLiteral("archive"), address);
    record.insert(QStringLiteral("length"), double(bytes.size()));
    record.insert(QStringLiteral("sha256"), QString::fromLatin1(sha.toHex()));
    record.insert(QStringLiteral("signature"), QString::fromLatin1(key.sign(message).toBase64()));
    record.insert(QStringLiteral("notes"), QString(QStringLiteral("Test release ") + version));
    return record;
}

QByteArray feedDocument(const QList<QJsonObject>& releases, const std::optional<QDateTime>& issued)
{
    QJsonArray list;
    for (const QJsonObject& r : releases)
        list.append(r);
    QJsonObject feed;
    feed.insert(QStringLiteral("format"), 1);
    // Converted to UTC, 12:00 at +02:00 is written as 10:00:00Z. Without a time the key is left
    // out altogether.
    if (issued)
        feed.insert(QStringLiteral("issued"), issued->toUTC().toString(Qt::ISODate));
    feed.insert(QStringLiteral("releases"), list);
    return QJsonDocument(feed).toJson();
}

QByteArray feedSignature(const QByteArray& feed, const ReleaseKey& key)
{
    // The bytes are signed exactly as given, so the same bytes must be served; writing the JSON
    // anew could change them. The 64-byte signature becomes 88 base64 characters, and the newline
    // comes after encoding.
    return key.sign(feed).toBase64() + '\n';
}

} // namespace corvane::test
