/*
 * Reads the JSON files of the interface language into the types of Language. Each reader opens its
 * file through readObject(), which answers with nothing for a file that is missing, malformed or
 * not an object at the top, and the reader turns that into its own empty result. The elements are
 * checked before any is taken over, so one that is not an object discards the whole file, while a
 * wrong field inside an element falls back on a default or is left out. The folder is shared state
 * behind a mutex.
 */
#include "language/LanguageFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>
#include <utility>

namespace corvane::LanguageFiles {

namespace {

struct Folder {
    std::mutex lock;
    QString path = QStringLiteral(":/language");
};

Folder& shared()
{
    static Folder instance;
    return instance;
}

std::optional<QJsonObject> readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The fallback stands in for a missing value and for one of another type; an empty string in the
// file is kept as it is.
QString stringOr(const QJsonObject& object, QLatin1String name, const QString& fallback)
{
    const QJsonValue value = object.value(name);
    return value.isString() ? value.toString() : fallback;
}

// An object whose every value is a string, as a map; nothing otherwise.
std::optional<Language::Forms> stringMap(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Language::Forms forms;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value of another type drops the whole map, not just that entry.
        if (!it.value().isString())
            return std::nullopt;
        forms.insert(it.key(), it.value().toString());
    }
    return forms;
}

// The array under `name` when every element is an object.
std::optional<QJsonArray> arrayOfObjects(const QJsonObject& object, QLatin1String name)
{
    const QJsonValue value = object.value(name);
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return std::nullopt;
    }
    return array;
}

} // namespace

QString folder()
{
    Folder& f = shared();
    std::lock_guard guard(f.lock);
    // The copy is made while the lock is still held, so a setFolder() on another thread cannot
    // change it halfway.
    return f.path;
}

void setFolder(const QString& path)
{
    Folder& f = shared();
    std::lock_guard guard(f.lock);
    f.path = path;
}

// The folder ":/language" and the name "de" give ":/language/de.json".
QString path(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name + QStringLiteral(".json");
}

QList<Language::Info> readLanguages(const QString& path)
{
    const std::optional<QJsonObject> root = readObject(path);
    if (!root)
        return {};
    const std::optional<QJsonArray> array = arrayOfObjects(*root, QLatin1String("languages"));
    if (!array)
        return {};
    QList<Language::Info> languages;
    for (const QJsonValue& element : *array) {
        const QJsonObject object = element.toObject();
        Language::Info info;
        info.name = stringOr(object, QLatin1String("name"), {});
        info.code = stringOr(object, QLatin1String("code"), {});
        // With "none", Language::category() answers "other" for each count.
        info.plural = stringOr(object, QLatin1String("plural"), QStringLiteral("none"));
        const QJsonValue rtl = object.value(QLatin1String("rtl"));
        // Only a JSON true counts; 1 or "true" leaves the language left-to-right.
        info.rtl = rtl.isBool() && rtl.toBool();
        // Left empty, this makes listedName() show the language without parentheses.
        info.own = stringOr(object, QLatin1String("own"), {});
        languages.append(info);
    }
    return languages;
}

QHash<QString, Language::Piece> readStrings(const QString& path)
{
    const std::optional<QJsonObject> root = readObject(path);
    if (!root)
        return {};
    const std::optional<QJsonArray> array = arrayOfObjects(*root, QLatin1String("strings"));
    if (!array)
        return {};
    QHash<QString, Language::Piece> pieces;
    for (const QJsonValue& element : *array) {
        const QJsonObject object = element.toObject();
        Language::Piece piece;
        piece.text = stringOr(object, QLatin1String("text"), {});
        // Stays absent without a usable "plural" object, and sayCounted() then uses the piece's
        // text.
        piece.forms = stringMap(object.value(QLatin1String("plural")));
        // An entry without a key is filed under its own text. A later entry with the same key
        // replaces the earlier one.
        pieces.insert(stringOr(object, QLatin1String("key"), piece.text), piece);
    }
    return pieces;
}

std::optional<Language::Table> readTable(const QString& path, const Language::Info& info)
{
    const std::optional<QJsonObject> root = readObject(path);
    if (!root)
        return std::nullopt;
    const QJsonValue strings = root->value(QLatin1String("strings"));
    if (!strings.isObject())
        return std::nullopt;
    const QJsonObject entries = strings.toObject();
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject())
            return std::nullopt;
    }

    Language::Table table;
    table.language = info;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString text = stringOr(entry, QLatin1String("text"), {});
        // An empty translation is not stored, so that say() goes on to the English piece instead
        // of showing nothing.
        if (!text.isEmpty())
            table.texts.insert(it.key(), text);
        // Unusable forms are passed over without harm to the entry's text, which is already
        // stored.
        if (const auto forms = stringMap(entry.value(QLatin1String("forms")))) {
            table.forms.insert(it.key(), *forms);
            // A counted text looked up uncounted still finds its general form.
            if (!table.texts.contains(it.key()) && forms->contains(QStringLiteral("other")))
                table.texts.insert(it.key(), forms->value(QStringLiteral("other")));
        }
    }
    return table;
}

Language::Source readSource(const QString& folder)
{
    Language::Source source;
    source.languages = readLanguages(path(folder, QStringLiteral("languages")));
    // Stands when the list has no "en" entry or could not be read. The values follow the order of
    // Info's members: name, code, plural, rtl, own.
    source.english = {QStringLiteral("English"), QStringLiteral("en"), QStringLiteral("one"), false,
                      QStringLiteral("English")};
    // The first "en" entry wins. std::as_const keeps the loop from detaching the list.
    for (const Language::Info& info : std::as_const(source.languages)) {
        if (info.code == QLatin1String("en")) {
            source.english = info;
            break;
        }
    }
    source.pieces = readStrings(path(folder, QStringLiteral("strings")));
    return source;
}

} // namespace corvane::LanguageFiles
