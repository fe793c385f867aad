#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <variant>

namespace corvane {

// One release as the update feed offers it.
struct FeedRelease {
    QString version;
    // Resolved against the feed's own address.
    QUrl archive;
    qint64 length = 0;
    // The archive's SHA-256, 32 bytes.
    QByteArray sha256;
    // Ed25519 over signedMessage(), 64 bytes.
    QByteArray signature;
    QString notes;

    // What the release key signs: the version this archive is offered as,
    // its hash and its length. An old archive offered under a new number no
    // longer matches its signature.
    QByteArray signedMessage() const;
    static QByteArray signedMessage(const QString& version, const QByteArray& sha256,
                                    qint64 length);

    friend bool operator==(const FeedRelease&, const FeedRelease&) = default;
};

// The update feed: a small JSON document (docs/updates.md).
class ReleaseFeed {
public:
    ReleaseFeed() = delete;

    // The feed's releases, or why it cannot be read (in English, for the
    // failure's description). Releases with a bad field make the whole feed
    // unreadable: a feed is written by one script, so a fault is a fault.
    static std::variant<QList<FeedRelease>, QString> parse(const QByteArray& json,
                                                           const QUrl& feedAddress);

    // The newest release newer than `running`; releases whose version is not
    // a version text are passed over.
    static std::optional<FeedRelease> newest(const QList<FeedRelease>& releases,
                                             const QString& running);

    // The largest feed read; a feed is a few kilobytes.
    static constexpr qint64 maximumBytes = 1024 * 1024;
};

// Ed25519 verification with OpenSSL.
class ReleaseSignature {
public:
    ReleaseSignature() = delete;

    // The 32 raw bytes of a public key written as base64, or absent.
    static std::optional<QByteArray> publicKey(const QString& base64);
    static bool verify(const QByteArray& publicKey, const QByteArray& message,
                       const QByteArray& signature);
};

} // namespace corvane
