#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace corvane {

// Reads the SSH wire encoding (RFC 4251). Running out of bytes or meeting a
// string that is not UTF-8 throws SSHKey::Failure (damaged).
class WireReader {
public:
    explicit WireReader(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // The next n bytes, or nothing (without advancing) when fewer remain.
    std::optional<QByteArray> take(quint64 n);
    quint32 uint32();
    QString string();
    // A length-prefixed field as raw bytes.
    QByteArray field();
    void skipField() { field(); }

    qsizetype remaining() const { return m_bytes.size() - m_offset; }

private:
    QByteArray m_bytes;
    qsizetype m_offset = 0;
};

// Just enough DER for a PKCS#1 RSA key.
class DERReader {
public:
    explicit DERReader(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // The content of the next element, which must carry `tag`.
    QByteArray element(quint8 tag);

private:
    QByteArray m_bytes;
    qsizetype m_offset = 0;
};

class WireWriter {
public:
    WireWriter& uint32(quint32 value);
    WireWriter& bytes(const QByteArray& data);
    WireWriter& string(const QString& text) { return bytes(text.toUtf8()); }
    WireWriter& mpint(const QByteArray& data);
    WireWriter& raw(const QByteArray& data);

    const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};

} // namespace corvane
