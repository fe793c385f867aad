#pragma once

#include <QString>

namespace corvane {

// `text` without the characters `blank` accepts at either end.
template <typename Blank> QString trimmedBy(const QString& text, Blank blank)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Removes the Unicode space separators and tabs at both ends; line breaks stay.
inline QString trimmedSpaces(const QString& text)
{
    return trimmedBy(text, [](QChar c) {
        return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
    });
}

// Removes only ASCII spaces and tabs at both ends.
inline QString trimmedSpacesAndTabs(const QString& text)
{
    return trimmedBy(text, [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

} // namespace corvane
