#include "ssh/SSHKey.h"

#include "language/PlainText.h"
#include "language/Trimmed.h"
#include "ssh/WireFormat.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <climits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <unistd.h>

namespace corvane {

namespace {

const QByteArray kMagic = QByteArrayLiteral("openssh-key-v1\0");
const QString kOpenSSHLabel = QStringLiteral("OPENSSH PRIVATE KEY");
const QString kRSALabel = QStringLiteral("RSA PRIVATE KEY");
const QString kEncryptedPKCS8Label = QStringLiteral("ENCRYPTED PRIVATE KEY");

QString beginMarker(const QString& label)
{
    return QStringLiteral("-----BEGIN ") + label + QStringLiteral("-----");
}

QString endMarker(const QString& label)
{
    return QStringLiteral("-----END ") + label + QStringLiteral("-----");
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 ||
           u == 0x2029;
}

bool isEdgeSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space || isLineBreak(c);
}

QString trimKeyText(const QString& text)
{
    return trimmedBy(text, isEdgeSpace);
}

[[noreturn]] void fail(SSHKey::Failure::Case which, const QString& kind = {})
{
    throw SSHKey::Failure(which, kind);
}

// The key types Corvane reads, with the number of private fields each has
// after its name. The type starts the public line, so only these exact names
// ever reach it.
struct KeyType {
    QLatin1String name;
    int privateFields;
};

constexpr KeyType kKeyTypes[] = {
    {QLatin1String("ssh-ed25519"), 2},         {QLatin1String("ssh-rsa"), 6},
    {QLatin1String("ecdsa-sha2-nistp256"), 3}, {QLatin1String("ecdsa-sha2-nistp384"), 3},
    {QLatin1String("ecdsa-sha2-nistp521"), 3},
};

const KeyType* knownType(const QString& name)
{
    for (const KeyType& type : kKeyTypes) {
        if (name == type.name)
            return &type;
    }
    return nullptr;
}

// An algorithm name as RFC 4251 has it: printable US-ASCII without spaces,
// 1 to 64 characters. Anything else is no name at all, and not shown.
bool isAlgorithmName(const QString& text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// The type named inside a public blob when it is one Corvane reads; empty
// otherwise.
QString blobType(const QByteArray& blob)
{
    try {
        const QString type = WireReader(blob).string();
        return knownType(type) ? type : QString();
    } catch (const SSHKey::Failure&) {
        return {};
    }
}

// The decoded Base64 between the armour lines of `label`.
QByteArray armourBody(const QString& text, const QString& label)
{
    const QString begin = beginMarker(label);
    const qsizetype start = text.indexOf(begin);
    if (start < 0)
        fail(SSHKey::Failure::notAKey);
    const qsizetype bodyStart = start + begin.size();
    const qsizetype end = text.indexOf(endMarker(label), bodyStart);
    if (end < 0)
        fail(SSHKey::Failure::notAKey);

    QString joined;
    QString line;
    const QStringView body = QStringView(text).mid(bodyStart, end - bodyStart);
    const auto flush = [&] {
        if (!line.isEmpty() && !line.contains(QLatin1Char(':')))
            joined += line;
        line.clear();
    };
    for (QChar c : body) {
        if (isLineBreak(c))
            flush();
        else
            line += c;
    }
    flush();

    QByteArray base64;
    base64.reserve(joined.size());
    for (QChar c : joined) {
        if (c.isSpace())
            continue;
        if (c.unicode() > 0x7f)
            fail(SSHKey::Failure::damaged);
        base64.append(char(c.unicode()));
    }
    // Strict: whole padded quanta only.
    if (base64.size() % 4 != 0)
        fail(SSHKey::Failure::damaged);
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail(SSHKey::Failure::damaged);
    return *decoded;
}

SSHKey readOpenSSH(const QString& trimmed)
{
    WireReader reader(armourBody(trimmed, kOpenSSHLabel));
    const auto magic = reader.take(quint64(kMagic.size()));
    if (!magic || *magic != kMagic)
        fail(SSHKey::Failure::damaged);
    const QString cipher = reader.string();
    const QString kdf = reader.string();
    reader.skipField();
    if (cipher != QLatin1String("none") || kdf != QLatin1String("none"))
        fail(SSHKey::Failure::encrypted);
    if (reader.uint32() != 1)
        fail(SSHKey::Failure::unsupported, QStringLiteral("multi-key"));
    const QByteArray blob = reader.field();
    WireReader section(reader.field());

    if (section.uint32() != section.uint32())
        fail(SSHKey::Failure::damaged);
    const QString type = section.string();
    const KeyType* known = knownType(type);
    if (!known) {
        if (!isAlgorithmName(type))
            fail(SSHKey::Failure::damaged);
        fail(SSHKey::Failure::unsupported, type);
    }
    for (int i = 0; i < known->privateFields; ++i)
        section.skipField();
    // The lines are built from the blob, so it must name the same type.
    if (blobType(blob) != type)
        fail(SSHKey::Failure::damaged);

    SSHKey key;
    // A pasted key's comment ends up in authorized_keys; a line break in it
    // would start a second, unrestricted line there.
    key.comment = plainText::withoutControls(section.string());
    key.pem = trimmed + QLatin1Char('\n');
    key.publicBlob = blob;
    key.algorithm = type;
    key.bits = SSHKey::bitsOf(blob, type);
    return key;
}

SSHKey readPKCS1(const QString& trimmed)
{
    DERReader outer(armourBody(trimmed, kRSALabel));
    DERReader sequence(outer.element(0x30));
    sequence.element(0x02); // version
    const QByteArray n = sequence.element(0x02);
    const QByteArray e = sequence.element(0x02);

    SSHKey key;
    key.pem = trimmed + QLatin1Char('\n');
    key.publicBlob = WireWriter().string(QStringLiteral("ssh-rsa")).mpint(e).mpint(n).data();
    key.algorithm = QStringLiteral("ssh-rsa");
    key.bits = SSHKey::bitsOf(key.publicBlob, key.algorithm);
    return key;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

quint32 randomCheckint()
{
    quint32 value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        value = QRandomGenerator::system()->generate();
    return value;
}

} // namespace

Phrase SSHKey::Failure::phrase() const
{
    switch (m_case) {
    case notAKey:
        return Phrase::piece(QStringLiteral("That is not an OpenSSH private key."));
    case encrypted:
        return Phrase::piece(
            QStringLiteral("This key has a passphrase. Corvane takes keys without one."));
    case damaged:
        return Phrase::piece(QStringLiteral("This OpenSSH key could not be read."));
    case unsupported:
        break;
    }
    return Phrase::piece(QStringLiteral("Corvane cannot use a {kind} key."),
                         {{QStringLiteral("kind"), Phrase::said(m_kind)}});
}

QString fingerprint(const QByteArray& blob)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(blob.constData(), size_t(blob.size()), digest, &length, EVP_sha256(), nullptr);
    QByteArray base64 = QByteArray(reinterpret_cast<const char*>(digest), int(length)).toBase64();
    base64.replace("=", "");
    return QStringLiteral("SHA256:") + QString::fromLatin1(base64);
}

SSHKey SSHKey::parse(const QString& text)
{
    const QString trimmed = trimKeyText(text);
    if (trimmed.contains(beginMarker(kOpenSSHLabel)))
        return readOpenSSH(trimmed);
    if (trimmed.contains(beginMarker(kRSALabel))) {
        if (trimmed.contains(QLatin1String("ENCRYPTED")))
            fail(Failure::encrypted);
        return readPKCS1(trimmed);
    }
    if (trimmed.contains(beginMarker(kEncryptedPKCS8Label)))
        fail(Failure::encrypted);
    fail(Failure::notAKey);
}

int SSHKey::bitsOf(const QByteArray& blob, const QString& algorithm)
{
    if (algorithm == QLatin1String("ssh-ed25519"))
        return 256;
    if (algorithm == QLatin1String("ssh-rsa")) {
        WireReader reader(blob);
        reader.skipField(); // type
        reader.skipField(); // e
        const QByteArray n = reader.field();
        qsizetype start = 0;
        while (start < n.size() && n.at(start) == 0)
            ++start;
        if (start == n.size())
            fail(Failure::damaged);
        const uchar first = uchar(n.at(start));
        int leadingZeros = 0;
        for (int bit = 7; bit >= 0 && !(first & (1 << bit)); --bit)
            ++leadingZeros;
        const qint64 bits = qint64(n.size() - start) * 8 - leadingZeros;
        return bits > INT_MAX ? INT_MAX : int(bits);
    }
    const qsizetype at = algorithm.lastIndexOf(QLatin1String("nistp"));
    if (at < 0)
        return 0;
    const QString digits = algorithm.mid(at + 5);
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    bool ok = false;
    const int value = digits.toInt(&ok);
    return ok ? value : 0;
}

SSHKey SSHKey::generate(const QString& givenComment)
{
    const QString comment = plainText::withoutControls(givenComment);
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    unsigned char publicKey[32];
    unsigned char seed[32];
    size_t publicLength = sizeof publicKey;
    size_t seedLength = sizeof seed;
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), publicKey, &publicLength) != 1 ||
        EVP_PKEY_get_raw_private_key(pkey.get(), seed, &seedLength) != 1 || publicLength != 32 ||
        seedLength != 32) {
        // Only a broken libcrypto gets here; there is no key to give back.
        throw std::runtime_error("Ed25519 key generation failed in libcrypto");
    }
    const QByteArray pub(reinterpret_cast<const char*>(publicKey), 32);
    const QByteArray priv = QByteArray(reinterpret_cast<const char*>(seed), 32) + pub;
    OPENSSL_cleanse(seed, sizeof seed);
    const QString type = QStringLiteral("ssh-ed25519");

    const QByteArray blob = WireWriter().string(type).bytes(pub).data();
    const quint32 check = randomCheckint();
    WireWriter section;
    section.uint32(check).uint32(check).string(type).bytes(pub).bytes(priv).string(comment);
    QByteArray sectionBytes = section.data();
    for (char pad = 1; sectionBytes.size() % 8 != 0; ++pad)
        sectionBytes.append(pad);

    const QByteArray container = WireWriter()
                                     .raw(kMagic)
                                     .string(QStringLiteral("none"))
                                     .string(QStringLiteral("none"))
                                     .bytes({})
                                     .uint32(1)
                                     .bytes(blob)
                                     .bytes(sectionBytes)
                                     .data();
    const QByteArray base64 = container.toBase64();
    QString pem = beginMarker(kOpenSSHLabel) + QLatin1Char('\n');
    for (qsizetype i = 0; i < base64.size(); i += 70)
        pem += QString::fromLatin1(base64.mid(i, 70)) + QLatin1Char('\n');
    pem += endMarker(kOpenSSHLabel) + QLatin1Char('\n');

    SSHKey key;
    key.pem = pem;
    key.publicBlob = blob;
    key.algorithm = type;
    key.bits = 256;
    key.comment = comment;
    return key;
}

QString SSHKey::newKeyComment()
{
    char name[HOST_NAME_MAX + 1] = {};
    QString host;
    if (gethostname(name, sizeof name - 1) == 0)
        host = QString::fromLocal8Bit(name);
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    return QStringLiteral("Corvane@") + host;
}

QString SSHKey::kind() const
{
    if (algorithm == QLatin1String("ssh-ed25519"))
        return QStringLiteral("ED25519");
    if (algorithm == QLatin1String("ssh-rsa"))
        return QStringLiteral("RSA ") + QString::number(bits);
    if (algorithm.startsWith(QLatin1String("ecdsa")))
        return QStringLiteral("ECDSA ") + QString::number(bits);
    return algorithm;
}

QString SSHKey::publicLine() const
{
    // The fields are set directly too, so the type comes from the blob itself
    // (only a name Corvane reads) and the comment is cleaned again here.
    const QString type = blobType(publicBlob);
    if (type.isEmpty())
        return {};
    const QString cleanComment = plainText::withoutControls(comment);
    QString line = type + QLatin1Char(' ') + QString::fromLatin1(publicBlob.toBase64());
    if (!cleanComment.isEmpty())
        line += QLatin1Char(' ') + cleanComment;
    return line;
}

namespace {

QString hostForSpec(const QString& host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

// The permitopen value: what the server may connect to for this tunnel.
// Nothing can use the placeholder: TCP cannot connect to the broadcast address.
QString permitOpen(const SSHKey::Tunnel& t)
{
    switch (t.direction) {
    case Direction::forward:
        return hostForSpec(t.targetHost.isEmpty() ? QStringLiteral("localhost") : t.targetHost) +
               QLatin1Char(':') + QString::number(t.remotePort);
    case Direction::socks:
        // A proxy's destinations are the user's to choose.
        return QStringLiteral("*:*");
    case Direction::reverse:
    case Direction::reverseSocks:
        break;
    }
    return QStringLiteral("255.255.255.255:1");
}

} // namespace

QString SSHKey::authorizedKeysLine(const Tunnel& t) const
{
    // restrict turns off pty, agent, X11, user rc and whatever later sshds add;
    // the forced command leaves no shell. An empty permit list would allow
    // every target, so the side the tunnel does not use gets an entry nothing
    // can use: sshd lowercases the host asked to listen on, so an upper-case
    // pattern never matches. (sshd refuses "none" and port 0 in authorized_keys.)
    const QString key = publicLine();
    if (key.isEmpty())
        return {};
    QString listen = QStringLiteral("NONE:1");
    if (!listensHere(t.direction)) {
        // ssh asks for "localhost" by default and for "" when told "*",
        // which only the "*" pattern matches.
        const QString host = t.listen.isEmpty()                  ? QStringLiteral("localhost")
                             : t.listen == QLatin1String("all") ? QStringLiteral("*")
                                                                : hostForSpec(t.listen);
        listen = host + QLatin1Char(':') + QString::number(t.remotePort);
    }
    return QStringLiteral("restrict,port-forwarding,command=\"false\",permitopen=\"") +
           permitOpen(t) + QStringLiteral("\",permitlisten=\"") + listen +
           QStringLiteral("\" ") + key;
}

QString SSHKey::dropbearKeysLine(const Tunnel& t) const
{
    const QString key = publicLine();
    if (key.isEmpty())
        return {};
    // Dropbear knows no wildcard target, so a proxy's key has no permitopen.
    const QString open = t.direction == Direction::socks
                             ? QString()
                             : QStringLiteral(",permitopen=\"") + permitOpen(t) + u'"';
    return QStringLiteral("no-pty,no-agent-forwarding,no-X11-forwarding,command=\"false\"") +
           open + u' ' + key;
}

} // namespace corvane
