#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace corvane::test {

// An Ed25519 key pair made with OpenSSL, standing in for the release key.
struct ReleaseKey {
    QByteArray seed;
    QByteArray publicKey;

    static ReleaseKey make();
    QByteArray sign(const QByteArray& message) const;
    QString publicBase64() const { return QString::fromLatin1(publicKey.toBase64()); }
};

// One entry of a test archive.
struct ArchiveEntry {
    enum class Kind { file, folder, link, hardLink, fifo, device };
    Kind kind = Kind::file;
    QString path;
    QByteArray content;
    // A link's or hard link's target.
    QString target;
    int mode = 0644;

    static ArchiveEntry file(const QString& path, const QByteArray& content, int mode = 0644)
    {
        return {Kind::file, path, content, {}, mode};
    }
    static ArchiveEntry program(const QString& path, const QByteArray& content = "#!/bin/sh\n")
    {
        return {Kind::file, path, content, {}, 0755};
    }
    static ArchiveEntry folder(const QString& path) { return {Kind::folder, path, {}, {}, 0755}; }
    static ArchiveEntry link(const QString& path, const QString& target)
    {
        return {Kind::link, path, {}, target, 0777};
    }
    static ArchiveEntry hardLink(const QString& path, const QString& target)
    {
        return {Kind::hardLink, path, {}, target, 0644};
    }
};

// Writes a tar.xz with libarchive, entries in the order given; answers
// whether it worked.
bool writeArchive(const QString& path, const QList<ArchiveEntry>& entries);

// A feed's release record for `archive` (a file on disk) offered as
// `version` at `address`, signed with `key`.
QJsonObject feedRecord(const QString& archive, const QString& version, const QString& address,
                       const ReleaseKey& key);

// A feed document of `releases`, issued at `issued` (none: no issue time).
QByteArray feedDocument(const QList<QJsonObject>& releases,
                        const std::optional<QDateTime>& issued = std::nullopt);
// The whole-feed signature file for `feed`.
QByteArray feedSignature(const QByteArray& feed, const ReleaseKey& key);

} // namespace corvane::test
