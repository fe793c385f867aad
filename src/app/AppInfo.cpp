/*
 * Supplies the application's version text and compares dotted version texts. Both texts go through
 * parts(), which hands each piece to integer(), and isNewer() walks the two number lists side by
 * side. One bad piece makes the whole answer absent instead of counting as older or newer.
 */
#include "app/AppInfo.h"

#include <limits>

namespace corvane {

namespace {

// Optional sign, then one or more ASCII digits; nothing else, not even spaces.
std::optional<qint64> integer(QStringView piece)
{
    qsizetype i = 0;
    const bool negative = !piece.isEmpty() && piece[0] == QLatin1Char('-');
    if (!piece.isEmpty() && (piece[0] == QLatin1Char('-') || piece[0] == QLatin1Char('+')))
        ++i;
    if (i == piece.size())
        return std::nullopt;
    // Accumulated towards the negative side, which holds the larger magnitude.
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Checked before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580, a next digit of 8 just reaches the minimum and passes, while 9 is
        // refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // Without a minus sign, 9223372036854775808 ends here: its magnitude fits only as a negative
    // number.
    if (value == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return -value;
}

} // namespace

namespace {
QString& versionOverride()
{
    static QString version;
    return version;
}
} // namespace

void AppInfo::setVersion(const QString& version)
{
    versionOverride() = version;
}

QString AppInfo::version()
{
    if (!versionOverride().isEmpty())
        return versionOverride();
    const QString built = QStringLiteral(CORVANE_VERSION);
    return built.isEmpty() ? QStringLiteral("0") : built;
}

std::optional<QList<qint64>> AppInfo::parts(QStringView text)
{
    const QList<QStringView> pieces = text.split(QLatin1Char('.'));
    // Text without a dot gives one piece and is refused; "1." gives an empty second piece, which
    // integer() refuses.
    if (pieces.size() < 2)
        return std::nullopt;
    QList<qint64> numbers;
    numbers.reserve(pieces.size());
    for (QStringView piece : pieces) {
        const std::optional<qint64> number = integer(piece);
        if (!number)
            return std::nullopt;
        numbers.append(*number);
    }
    return numbers;
}

std::optional<bool> AppInfo::isNewer(QStringView a, QStringView than)
{
    const std::optional<QList<qint64>> pa = parts(a);
    const std::optional<QList<qint64>> pb = parts(than);
    if (!pa || !pb)
        return std::nullopt;
    const qsizetype length = std::max(pa->size(), pb->size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 x = i < pa->size() ? pa->at(i) : 0;
        const qint64 y = i < pb->size() ? pb->at(i) : 0;
        // The first difference decides, so 1.10 is newer than 1.9: 10 is compared with 9 as
        // numbers.
        if (x != y)
            return x > y;
    }
    return false;
}

} // namespace corvane
