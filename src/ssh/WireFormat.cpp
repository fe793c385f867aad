/*
 * Reads and builds length-prefixed SSH values and reads DER elements. Each reader keeps an offset
 * that only moves forward, so calls must follow the order of the data. WireReader's other reads go
 * through take(), which alone checks bounds and advances. WireWriter appends to one buffer and
 * returns itself for chaining.
 */
#include "ssh/WireFormat.h"

#include "ssh/SSHKey.h"

#include <QStringDecoder>

namespace corvane {

namespace {

[[noreturn]] void damaged()
{
    throw SSHKey::Failure(SSHKey::Failure::damaged);
}

} // namespace

std::optional<QByteArray> WireReader::take(quint64 n)
{
    if (n > quint64(remaining()))
        return std::nullopt;
    QByteArray out = m_bytes.mid(m_offset, qsizetype(n));
    m_offset += qsizetype(n);
    return out;
}

quint32 WireReader::uint32()
{
    const auto bytes = take(4);
    if (!bytes)
        damaged();
    const auto* p = reinterpret_cast<const uchar*>(bytes->constData());
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

QByteArray WireReader::field()
{
    const quint32 length = uint32();
    const auto bytes = take(length);
    if (!bytes)
        damaged();
    return *bytes;
}

QString WireReader::string()
{
    const QByteArray bytes = field();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString runs the decoding, so hasError() has to be asked after it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        damaged();
    return text;
}

QByteArray DERReader::element(quint8 tag)
{
    const auto* p = reinterpret_cast<const uchar*>(m_bytes.constData()) + m_offset;
    qsizetype left = m_bytes.size() - m_offset;
    if (left < 2 || p[0] != tag)
        damaged();
    quint64 length = p[1];
    qsizetype header = 2;
    // Below 0x80 the byte is the length itself; otherwise its low seven bits count the big-endian
    // length bytes that follow: 82 01 0A gives length 266 and a header of 4.
    if (length & 0x80) {
        const int count = int(length & 0x7f);
        if (count > 4 || left < 2 + count)
            damaged();
        length = 0;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | p[2 + i];
        header += count;
    }
    if (length > quint64(left - header))
        damaged();
    QByteArray content = m_bytes.mid(m_offset + header, qsizetype(length));
    m_offset += header + qsizetype(length);
    return content;
}

WireWriter& WireWriter::uint32(quint32 value)
{
    const char be[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    m_data.append(be, 4);
    return *this;
}

WireWriter& WireWriter::bytes(const QByteArray& data)
{
    uint32(quint32(data.size()));
    m_data.append(data);
    return *this;
}

WireWriter& WireWriter::mpint(const QByteArray& data)
{
    // An mpint is signed and minimal: leading zeros go, and one comes back when the top bit is
    // set, so 00 00 80 is sent as 00 80 and all zeros as an empty field.
    qsizetype start = 0;
    while (start < data.size() && data.at(start) == 0)
        ++start;
    QByteArray value = data.mid(start);
    if (!value.isEmpty() && (uchar(value.at(0)) & 0x80))
        value.prepend('\0');
    return bytes(value);
}

WireWriter& WireWriter::raw(const QByteArray& data)
{
    m_data.append(data);
    return *this;
}

} // namespace corvane
