/*
 * Finds, removes or escapes the characters that isControl() names. The other functions walk the
 * text by code point through forEachCodePoint(), and text without such characters is returned
 * unchanged.
 */
#include "language/PlainText.h"

#include <QStringView>

namespace corvane::plainText {

namespace {

// Calls `each` with the code and the slice it came from, one unit long or two for a surrogate
// pair. An unpaired surrogate is passed on as a code of its own.
template <typename Each> void forEachCodePoint(QStringView text, Each each)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        const QChar c = text.at(i++);
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i < text.size() && text.at(i).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, text.at(i++));
        each(code, text.sliced(start, i - start));
    }
}

} // namespace

bool isControl(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    switch (c) {
    case 0x061c: // Arabic letter mark
    case 0x200e: // left-to-right mark
    case 0x200f: // right-to-left mark
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        break;
    }
    // Embeddings and overrides, then isolates.
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool hasControls(const QString& text)
{
    bool found = false;
    forEachCodePoint(text, [&](char32_t c, QStringView) { found = found || isControl(c); });
    return found;
}

QString withoutControls(const QString& text)
{
    if (!hasControls(text))
        return text;
    QString kept;
    kept.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c, QStringView piece) {
        if (!isControl(c))
            kept += piece;
    });
    return kept;
}

QString escapedControls(const QString& text)
{
    if (!hasControls(text))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 8);
    forEachCodePoint(text, [&](char32_t c, QStringView piece) {
        if (!isControl(c)) {
            escaped += piece;
        } else if (c == u'\n') {
            // The three named escapes are tested before the general branch, which would write a
            // line feed as "\x0a".
            escaped += QStringLiteral("\\n");
        } else if (c == u'\r') {
            escaped += QStringLiteral("\\r");
        } else if (c == u'\t') {
            escaped += QStringLiteral("\\t");
        } else if (c < 0x100) {
            // Padded to two digits: 0x07 becomes "\x07".
            escaped += QStringLiteral("\\x") + QString::number(uint(c), 16).rightJustified(2, u'0');
        } else {
            // Four digits are enough, since the highest code isControl() accepts is 0x2069.
            escaped += QStringLiteral("\\u") + QString::number(uint(c), 16).rightJustified(4, u'0');
        }
    });
    return escaped;
}

} // namespace corvane::plainText
