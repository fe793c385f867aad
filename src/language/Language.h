#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace corvane {

// Rendering of English keys in the interface language. The keys are the
// English sentences themselves; translations are looked up by that text.
class Language {
public:
    using Args = QMap<QString, QString>;
    using Forms = QMap<QString, QString>; // plural category name -> text

    struct Info {
        QString name;
        QString code;
        QString plural = QStringLiteral("none");
        bool rtl = false;
        QString own;
        friend bool operator==(const Info&, const Info&) = default;
    };

    struct Piece {
        QString text;
        std::optional<Forms> forms;
        friend bool operator==(const Piece&, const Piece&) = default;
    };

    struct Table {
        Info language;
        QHash<QString, QString> texts;
        QHash<QString, Forms> forms;
    };

    struct Source {
        QList<Info> languages;
        Info english;
        QHash<QString, Piece> pieces;
    };

    static QString say(const QString& key, const Args& args = {}, bool english = false);
    static QString sayCounted(const QString& key, qint64 count, const Args& args = {});

    // The English text of a key that no table holds: the key less a trailing
    // "|digits" disambiguator.
    static QString plain(const QString& key);
    static QString fill(const QString& text, const Args& args);

    static QString category(const QString& rule, qint64 count);
    static QString flow(const QString& text, bool rtl);

    // A copy of the current table, taken under the state's lock; absent while
    // English is in use.
    static std::optional<Table> current();
    // Makes `table` current (absent: English) unless its language already is;
    // answers whether anything changed.
    static bool swap(std::optional<Table> table);
    static const Source& source();
};

} // namespace corvane
