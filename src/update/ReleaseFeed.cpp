/*
 * Turns the raw bytes of an update feed into checked releases and verifies Ed25519 signatures with
 * OpenSSL. Parsing does not check signatures: a caller verifies the whole feed against the text
 * from signatureOf, and each release by passing its signedMessage and signature to
 * ReleaseSignature::verify. A fault in the document's frame ends parsing with a reason, while a
 * fault in one release only leaves that release out. The functions share no state, so the order of
 * the checks is up to the caller.
 */
#include "update/ReleaseFeed.h"

#include "app/AppInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <memory>
#include <openssl/evp.h>

namespace corvane {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Strict base64: the exact alphabet with padding, nothing else.
std::optional<QByteArray> fromBase64(const QString& text)
{
    // Without the abort flag Qt skips characters outside the alphabet, so differently written
    // texts would decode to the same bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // The length test demands the padding: 32 bytes must come as 44 characters and 64 bytes as 88.
    // Empty text is refused here, so a missing JSON field fails too.
    if (!decoded || text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    return *decoded;
}

std::optional<QByteArray> fromHex(const QString& text)
{
    // QByteArray::fromHex skips characters that are not hex digits, so they have to be refused
    // before it is called.
    for (QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    }
    if (text.size() % 2 != 0)
        return std::nullopt;
    // Empty text passes both tests and gives an empty array; the caller's check for 32 bytes turns
    // that away.
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace

QByteArray FeedRelease::signedMessage() const
{
    return signedMessage(version, sha256, length);
}

QByteArray FeedRelease::signedMessage(const QString& version, const QByteArray& sha256,
                                      qint64 length)
{
    // The signer must build the same bytes, down to the final newline. Version 1.2.0 with length
    // 5000 gives four lines: "corvane-release", "version 1.2.0", "sha256 " with 64 digits, and
    // "length 5000". toHex writes lower case, so a hash given in capitals in the feed yields the
    // same message.
    return QByteArrayLiteral("corvane-release\nversion ") + version.toUtf8() +
           QByteArrayLiteral("\nsha256 ") + sha256.toHex() + QByteArrayLiteral("\nlength ") +
           QByteArray::number(length) + '\n';
}

std::variant<FeedContents, QString> ReleaseFeed::parse(const QByteArray& json,
                                                       const QUrl& feedAddress)
{
    if (json.size() > maximumBytes)
        return QStringLiteral("it is larger than 1 MB");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("it is not JSON (%1 at byte %2)")
            .arg(error.errorString())
            .arg(error.offset);
    if (!document.isObject())
        return QStringLiteral("it is not a JSON object");
    const QJsonObject root = document.object();
    // The number 1 is required: a missing format or the string "1" is refused.
    if (root.value(QLatin1String("format")) != QJsonValue(1))
        return QStringLiteral("its format is not 1");
    const QJsonValue list = root.value(QLatin1String("releases"));
    if (!list.isArray())
        return QStringLiteral("it has no list of releases");
    FeedContents contents;
    const QJsonValue issued = root.value(QLatin1String("issued"));
    // A missing time is accepted here and leaves `issued` absent, but a present one must be well
    // formed.
    if (!issued.isUndefined()) {
        const QDateTime when = QDateTime::fromString(issued.toString(), Qt::ISODate);
        // Without the "Z" Qt would read the text as local time, and the same feed would get a
        // different time on each machine. An offset such as "+00:00" is refused as well.
        if (!issued.isString() || !when.isValid() || !issued.toString().endsWith(u'Z'))
            return QStringLiteral("its issue time is not an ISO 8601 UTC time");
        contents.issued = when.toUTC();
    }

    int index = 0;
    for (const QJsonValue& item : list.toArray()) {
        // Numbering starts at 0 and counts skipped entries too, so "release 2" is the third item
        // of the list.
        const QString where = QStringLiteral("release %1").arg(index++);
        if (const std::optional<QString> fault = read(item, where, feedAddress, contents.releases))
            contents.skipped.append(*fault);
    }
    return contents;
}

std::optional<QString> ReleaseFeed::read(const QJsonValue& item, const QString& where,
                                         const QUrl& feedAddress, QList<FeedRelease>& into)
{
    if (!item.isObject())
        return where % QStringLiteral(" is not an object");
    const QJsonObject o = item.toObject();
    FeedRelease r;

    const QJsonValue version = o.value(QLatin1String("version"));
    if (!version.isString() || version.toString().isEmpty() || version.toString().size() > 64)
        return where % QStringLiteral(" has no version");
    r.version = version.toString();

    const QJsonValue archive = o.value(QLatin1String("archive"));
    // A relative address is resolved against the feed's folder: "b.tar.xz" in a feed at
    // /updates/feed.json becomes /updates/b.tar.xz. An absolute one replaces the feed's address.
    const QUrl relative(archive.toString(), QUrl::StrictMode);
    if (!archive.isString() || archive.toString().isEmpty() || !relative.isValid())
        return where % QStringLiteral(" has no archive address");
    r.archive = feedAddress.resolved(relative);

    // Doubles hold integers exactly up to 2^53, far beyond any archive.
    const QJsonValue length = o.value(QLatin1String("length"));
    // Anything but a number becomes -1. The range is tested before the cast, because converting a
    // double that does not fit qint64 is undefined; the cast then exposes fractions, as 1.5 turns
    // into 1 and differs.
    const double bytes = length.toDouble(-1);
    if (!length.isDouble() || bytes < 1 || bytes > 9007199254740992.0 ||
        bytes != double(qint64(bytes)))
        return where % QStringLiteral(" has no length");
    r.length = qint64(bytes);

    const std::optional<QByteArray> hash = fromHex(o.value(QLatin1String("sha256")).toString());
    if (!hash || hash->size() != 32)
        return where % QStringLiteral(" has no SHA-256");
    r.sha256 = *hash;

    const std::optional<QByteArray> signature =
        fromBase64(o.value(QLatin1String("signature")).toString());
    if (!signature || signature->size() != 64)
        return where % QStringLiteral(" has no signature");
    r.signature = *signature;

    const QJsonValue notes = o.value(QLatin1String("notes"));
    if (!notes.isUndefined() && !notes.isString())
        return where % QStringLiteral(" has notes that are not text");
    r.notes = notes.toString();
    // Reached only when every field has passed, so `into` never receives a half-read release.
    into.append(r);
    return std::nullopt;
}

QUrl ReleaseFeed::signatureAddress(const QUrl& feedAddress)
{
    QUrl address = feedAddress;
    // Only the path grows, so a query stays behind it: /feed.json?x=1 becomes /feed.json.sig?x=1.
    address.setPath(feedAddress.path() + QStringLiteral(".sig"));
    return address;
}

std::optional<QByteArray> ReleaseFeed::signatureOf(const QByteArray& file)
{
    if (file.size() > maximumSignatureBytes)
        return std::nullopt;
    // Trimming allows the newline that text files usually end with; whitespace inside the base64
    // still fails.
    const std::optional<QByteArray> signature = fromBase64(QString::fromLatin1(file.trimmed()));
    if (!signature || signature->size() != 64)
        return std::nullopt;
    return signature;
}

std::optional<FeedRelease> ReleaseFeed::newest(const QList<FeedRelease>& releases,
                                               const QString& running)
{
    std::optional<FeedRelease> best;
    for (const FeedRelease& r : releases) {
        // isNewer may give no answer, so only an explicit true counts. This also keeps unreadable
        // versions out of `best`, and the running version itself is not offered.
        if (AppInfo::isNewer(r.version, running) != std::optional<bool>(true))
            continue;
        // The comparison is strict, so of two entries with equal versions the earlier one in the
        // feed stays.
        if (!best || AppInfo::isNewer(r.version, best->version) == std::optional<bool>(true))
            best = r;
    }
    return best;
}

std::optional<QByteArray> ReleaseSignature::publicKey(const QString& base64)
{
    const std::optional<QByteArray> key = fromBase64(base64.trimmed());
    if (!key || key->size() != 32)
        return std::nullopt;
    return key;
}

bool ReleaseSignature::verify(const QByteArray& publicKey, const QByteArray& message,
                              const QByteArray& signature)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
        size_t(publicKey.size())));
    const std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so OpenSSL requires the digest argument to be null.
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The result is 1 for a match, 0 for a mismatch and may be negative for other errors, so it
    // must be compared with 1 and not used as a truth value.
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

} // namespace corvane
