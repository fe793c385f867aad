/*
 * Builds phrases and renders them when asked. piece() puts its arguments in order, one per name,
 * and operator== relies on that form. render() works down through the nested arguments and hands
 * the results to Language::say(), while said text passes through as it is.
 */
#include "language/Phrase.h"

#include "language/Language.h"

#include <algorithm>

namespace corvane {

Phrase::Phrase(Kind kind, QString text, Args args)
    : m_kind(kind), m_text(std::move(text)), m_args(std::move(args))
{
}

Phrase Phrase::piece(const QString& key, std::initializer_list<Arg> args)
{
    return piece(key, Args(args));
}

Phrase Phrase::piece(const QString& key, Args args)
{
    // A later argument of the same name wins, as with a map literal.
    std::stable_sort(args.begin(), args.end(),
                     [](const Arg& a, const Arg& b) { return a.first < b.first; });
    // Given n=1, a=x, n=2, the stable sort yields a=x, n=1, n=2, and the second n then overwrites
    // the first.
    Args unique;
    unique.reserve(args.size());
    for (auto& arg : args) {
        if (!unique.empty() && unique.back().first == arg.first)
            unique.back() = std::move(arg);
        else
            unique.push_back(std::move(arg));
    }
    return Phrase(Kind::Piece, key, std::move(unique));
}

Phrase Phrase::said(const QString& text)
{
    return Phrase(Kind::Said, text, {});
}

Phrase Phrase::of(const std::exception& error)
{
    if (const auto* phrased = dynamic_cast<const Phrased*>(&error))
        return phrased->phrase();
    return said(QString::fromUtf8(error.what()));
}

const Phrase* Phrase::arg(const QString& name) const
{
    for (const auto& [argName, value] : m_args) {
        if (argName == name)
            return &value;
    }
    return nullptr;
}

QString Phrase::text() const
{
    return render(false);
}

QString Phrase::english() const
{
    return render(true);
}

QString Phrase::render(bool english) const
{
    if (m_kind == Kind::Said)
        return m_text;
    Language::Args rendered;
    // The flag goes down with each argument, so english() has no translated parts inside.
    for (const auto& [name, value] : m_args)
        rendered.insert(name, value.render(english));
    return Language::say(m_text, rendered, english);
}

bool operator==(const Phrase& a, const Phrase& b)
{
    return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_args == b.m_args;
}

const char* Phrased::what() const noexcept
{
    try {
        // The text is kept in the object because the caller gets a bare pointer into it.
        if (m_what.isEmpty())
            m_what = phrase().english().toUtf8();
        return m_what.constData();
    } catch (...) {
        // An exception that left this noexcept function would end the program.
        return "failure";
    }
}

} // namespace corvane
