#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <initializer_list>
#include <utility>
#include <vector>

namespace corvane {

// User-facing text kept unrendered until it is shown: either a sentence of
// ours (`piece`, looked up by its English text) or outside text shown as it
// stands (`said`). Stored in states and notices so that a language change
// re-renders them.
class Phrase {
public:
    using Arg = std::pair<QString, Phrase>;
    // Sorted by name, one entry per name, so equality is order-free.
    using Args = std::vector<Arg>;

    static Phrase piece(const QString& key, std::initializer_list<Arg> args = {});
    static Phrase piece(const QString& key, Args args);
    static Phrase said(const QString& text);

    // The phrase of a Phrased failure, or `said` of any other error's text.
    static Phrase of(const std::exception& error);

    bool isPiece() const { return m_kind == Kind::Piece; }
    bool isSaid() const { return m_kind == Kind::Said; }
    // The key of a piece, or the text of a said phrase.
    const QString& key() const { return m_text; }
    const QString& saidText() const { return m_text; }
    const Args& args() const { return m_args; }
    const Phrase* arg(const QString& name) const;

    // Rendered in the interface language.
    QString text() const;
    // Rendered in English whatever the interface language: for the log.
    QString english() const;
    QString description() const { return text(); }

    friend bool operator==(const Phrase& a, const Phrase& b);

private:
    enum class Kind { Piece, Said };
    Phrase(Kind kind, QString text, Args args);
    QString render(bool english) const;

    Kind m_kind;
    QString m_text;
    Args m_args;
};

// A failure the user may see. Thrown and caught as an exception; `what()`
// gives the English text so that a stray one still reads well in a log.
class Phrased : public std::exception {
public:
    virtual Phrase phrase() const = 0;
    QString description() const { return phrase().text(); }
    const char* what() const noexcept override;

private:
    mutable QByteArray m_what;
};

} // namespace corvane
