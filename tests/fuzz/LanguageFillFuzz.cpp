// Placeholder filling. The first line is the template, the others
// "name=value" arguments. Filling makes one pass over the template: a value
// is inserted as it stands and never scanned for placeholders itself.
#include "FuzzInput.h"
#include "language/Language.h"
#include "language/Phrase.h"

#include <limits>

using namespace corvane;
using namespace corvane::fuzz;

namespace {

// Stand-ins from the private use area: no braces, so filling with them
// follows the template's braces alone.
QChar marker(qsizetype index)
{
    // The caller keeps at most 64 arguments, so index runs from 0 to 63 and the characters from
    // U+E000 to U+E03F, within the range hasMarkers looks for.
    return QChar(char16_t(0xE000 + index));
}

bool hasMarkers(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0xE000 && c.unicode() < 0xE100)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Splitting gives at least one string even for empty input, so first() below has an element to
    // return.
    const QStringList lines = text(data, size).split(QLatin1Char('\n'));
    const QString& templ = lines.first();
    Language::Args args;
    // Only the first equals sign separates, so "a=b=c" gives the name "a" and the value "b=c". A
    // line without one is skipped, while "=x" gives an empty name.
    for (const QString& line : lines.mid(1, 64)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals >= 0)
            args.insert(line.left(equals), line.mid(equals + 1));
    }

    const QString filled = Language::fill(templ, args);

    // Each name maps to its own placeholder, such as "a" to "{a}", so a correct fill changes
    // nothing whatever the template holds.
    Language::Args same;
    for (auto it = args.cbegin(); it != args.cend(); ++it)
        same.insert(it.key(), QLatin1Char('{') + it.key() + QLatin1Char('}'));
    require(Language::fill(templ, same) == templ,
            "each name filled with itself gives the template");

    // A template that already holds a character from the marker range could not be told apart from
    // an inserted marker, so this check is left out for it.
    if (!hasMarkers(templ)) {
        Language::Args marked;
        qsizetype index = 0;
        // Marker n stands for the nth argument in the iteration order of args. The lookup below
        // counts from cbegin() in the same order, so args must not change in between.
        for (auto it = args.cbegin(); it != args.cend(); ++it)
            marked.insert(it.key(), QString(marker(index++)));
        QString expected;
        for (QChar c : Language::fill(templ, marked)) {
            // With two arguments, U+E001 is replaced by the value of the second one. Values are
            // appended to a separate string, so braces inside them are never looked at again.
            if (c.unicode() >= 0xE000 && c.unicode() < 0xE000 + index)
                expected += std::next(args.cbegin(), c.unicode() - 0xE000).value();
            else
                expected += c;
        }
        require(filled == expected, "values are inserted as they stand, never scanned");
    }

    Phrase::Args phraseArgs;
    for (auto it = args.cbegin(); it != args.cend(); ++it)
        phraseArgs.emplace_back(it.key(), Phrase::said(it.value()));
    const Phrase phrase = Phrase::piece(templ, phraseArgs);
    // The second condition excuses a template that happens to be a key of the source pieces, whose
    // text may differ from the key.
    require(phrase.english() == Language::fill(Language::plain(templ), args) ||
                Language::source().pieces.contains(templ),
            "a piece unknown to the tables renders as its key filled");
    require(Phrase::said(templ).english() == templ, "said text is shown as it stands");
    Language::plain(templ);
    Language::flow(filled, true);
    // The results are dropped: these calls only have to return. The smallest qint64 is included
    // because its negation does not fit in the type.
    for (qint64 count :
         {qint64(0), qint64(1), qint64(3), qint64(111), std::numeric_limits<qint64>::min()})
        Language::category(templ, count);
    return 0;
}
