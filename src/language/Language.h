#pragma once

#include <QHash>
#include <QLatin1String>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <optional>

namespace corvane {

// Tells of every change of the interface language. Qt has no in-process
// notification centre, so this one object plays "corvane.Corvane.language";
// `changed` is always emitted on the main thread.
class LanguageNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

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

    // The name of the change notification; also the notifier's objectName.
    static constexpr QLatin1String changedName{"corvane.Corvane.language"};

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

    // The English source: offered languages, the English Info and the English
    // pieces, read once from the language files on first use.
    static const Source& source();

    // Makes the offered language with that name (ignoring case and surrounding
    // spaces and tabs) current; absent, unknown, "en" or a language without a
    // usable table give English. Answers whether the language changed, and
    // then notifies.
    static bool use(const std::optional<QString>& name);

    // The offered languages in file order, and the one in use.
    static const QList<Info>& languages();
    static Info currentInfo();

    // The text in capitals by the rules of the current language.
    static QString upper(const QString& text);
    // A language's name in the interface language, and its chooser entry
    // (with its own name in parentheses when that differs).
    static QString languageName(const QString& name);
    static QString listedName(const QString& name);

    // Lives for the whole process, with the main thread's affinity.
    static LanguageNotifier* notifier();
};

} // namespace corvane
