#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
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

// What a readable feed holds.
struct FeedContents {
    QList<FeedRelease> releases;
    // Releases left out for a bad field, each as "release N has no …".
    QStringList skipped;
    // When the feed was written; absent in feeds from before it was signed whole.
    std::optional<QDateTime> issued;

    friend bool operator==(const FeedContents&, const FeedContents&) = default;
};

// The update feed: a small JSON document (docs/updates.md), signed as a whole
// in a file beside it, each release signed on its own as well.
class ReleaseFeed {
public:
    ReleaseFeed() = delete;

    // The feed's releases, or why it cannot be read at all (in English, for
    // the failure's description). A release with a bad field is left out and
    // named in `skipped`: one bad entry must not block every update.
    static std::variant<FeedContents, QString> parse(const QByteArray& json,
                                                     const QUrl& feedAddress);

    // The newest release newer than `running`; releases whose version is not
    // a version text are passed over.
    static std::optional<FeedRelease> newest(const QList<FeedRelease>& releases,
                                             const QString& running);

    // Where the whole-feed signature lies: beside the feed, ".sig" added.
    static QUrl signatureAddress(const QUrl& feedAddress);
    // The signature file's 64 bytes (base64 text), or absent.
    static std::optional<QByteArray> signatureOf(const QByteArray& file);
    static constexpr qint64 maximumSignatureBytes = 1024;

    // The largest feed read; a feed is a few kilobytes.
    static constexpr qint64 maximumBytes = 1024 * 1024;

private:
    // Appends the release `item` describes, or says what is wrong with it.
    static std::optional<QString> read(const QJsonValue& item, const QString& where,
                                       const QUrl& feedAddress, QList<FeedRelease>& into);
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
