/*
 * Turns English keys into text in the interface language. The current table sits in one
 * process-wide slot behind a mutex, and an empty slot means English; a second mutex guards the
 * tables already read. use() finds the language, gets its table through that cache, swaps it in
 * and then announces the change. say() takes a copy of the current table and looks a key up there,
 * then among the English pieces, then falls back on the key itself; sayCounted() does the same
 * with plural forms. Placeholders are filled after the lookup, and the direction mark comes last.
 */
#include "language/Language.h"

#include "language/Trimmed.h"

#include "language/LanguageFiles.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>
#include <mutex>

namespace corvane {

namespace {

struct State {
    std::mutex lock;
    std::optional<Language::Table> current;
};

State& state()
{
    static State instance;
    return instance;
}

// Tables by language code; an absent value records a file that could not be
// used, so that no file is read twice in a run.
struct Loaded {
    std::mutex lock;
    QHash<QString, std::optional<Language::Table>> tables;
};

// A function-local static is built on the first call, even when several threads make that call at
// once.
Loaded& loaded()
{
    static Loaded instance;
    return instance;
}

// Called with the cache's lock held.
std::optional<Language::Table> load(Loaded& cache, const Language::Info& info)
{
    // Finding the code is the test, not finding a table: a hit may hold an absent value, which is
    // a remembered failure and is returned as it is.
    if (const auto it = cache.tables.constFind(info.code); it != cache.tables.cend())
        return *it;
    std::optional<Language::Table> table =
        LanguageFiles::readTable(LanguageFiles::path(LanguageFiles::folder(), info.code), info);
    cache.tables.insert(info.code, table);
    return table;
}

// The pointer leads into the static source, so it stays valid for the whole run. Null means that
// no language has the name; of two with the same name the first wins.
const Language::Info* offered(const QString& name, Qt::CaseSensitivity sensitivity)
{
    for (const Language::Info& info : Language::source().languages) {
        if (info.name.compare(name, sensitivity) == 0)
            return &info;
    }
    return nullptr;
}

void postChanged()
{
    LanguageNotifier* notifier = Language::notifier();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        Q_EMIT notifier->changed();
        return;
    }
    // From another thread the signal waits in the application's event queue, so use() can return
    // before anyone has heard of the change.
    QMetaObject::invokeMethod(
        app, [notifier] { Q_EMIT notifier->changed(); }, Qt::QueuedConnection);
}

// Takes in all Unicode number characters, such as "²", and not just the digits 0 to 9.
bool isNumeric(char32_t c)
{
    return QChar::isNumber(c);
}

bool inRightToLeftBlock(char32_t c)
{
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF);
}

// A missing category falls back on "other". Without that one too the result is absent, and
// sayCounted() goes on to its next source.
std::optional<QString> pickForm(const Language::Forms& forms, const QString& category)
{
    auto it = forms.constFind(category);
    if (it == forms.cend())
        it = forms.constFind(QStringLiteral("other"));
    if (it == forms.cend())
        return std::nullopt;
    return *it;
}

} // namespace

const Language::Source& Language::source()
{
    static const Source instance = LanguageFiles::readSource(LanguageFiles::folder());
    return instance;
}

const QList<Language::Info>& Language::languages()
{
    return source().languages;
}

Language::Info Language::currentInfo()
{
    // Fetched before the lock is taken, since the first call of source() reads files.
    const Info& english = source().english;
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.current ? s.current->language : english;
}

bool Language::use(const std::optional<QString>& name)
{
    std::optional<Table> table;
    if (name) {
        const Info* info = offered(trimmedSpaces(*name), Qt::CaseInsensitive);
        // English has no table to load: `table` stays absent, which swap() takes as English.
        if (info && info->code != QLatin1String("en")) {
            Loaded& cache = loaded();
            std::lock_guard guard(cache.lock);
            table = load(cache, *info);
        }
    }
    // The cache's lock is released before swap takes the state's lock.
    const bool changed = swap(std::move(table));
    // By now swap() has released the state's lock, so a slot that runs inside this call can use
    // say() without deadlock.
    if (changed)
        postChanged();
    return changed;
}

QString Language::upper(const QString& text)
{
    return QLocale(currentInfo().code).toUpper(text);
}

QString Language::languageName(const QString& name)
{
    if (!offered(name, Qt::CaseSensitive))
        return name;
    // The key is "language:German", for example. It needs an entry in the table or among the
    // pieces, or else say() returns it with the prefix.
    return say(QStringLiteral("language:") + name);
}

// With German offered as "German" and its own name "Deutsch", an interface that says "German"
// lists "German (Deutsch)", and one that says "Deutsch" lists just that.
QString Language::listedName(const QString& name)
{
    const QString shown = languageName(name);
    const Info* info = offered(name, Qt::CaseSensitive);
    if (!info || info->own.isEmpty())
        return shown;
    if (shown.compare(info->own, Qt::CaseInsensitive) == 0)
        return shown;
    return shown + QStringLiteral(" (") + info->own + QLatin1Char(')');
}

LanguageNotifier* Language::notifier()
{
    // Never deleted: it must outlive every connection made to it.
    static LanguageNotifier* instance = [] {
        auto* notifier = new LanguageNotifier;
        notifier->setObjectName(changedName);
        // The first call may come from any thread and the object starts out there, so it is moved
        // to the application's thread.
        if (QCoreApplication* app = QCoreApplication::instance())
            notifier->moveToThread(app->thread());
        return notifier;
    }();
    return instance;
}

std::optional<Language::Table> Language::current()
{
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.current;
}

bool Language::swap(std::optional<Table> table)
{
    State& s = state();
    std::lock_guard guard(s.lock);
    // Only the languages are compared, not the texts, so a second table for the same language is
    // not taken. The first test also ensures that s.current holds a value when the second reads
    // it.
    const bool same = s.current.has_value() == table.has_value() &&
                      (!table || s.current->language == table->language);
    if (same)
        return false;
    s.current = std::move(table);
    return true;
}

QString Language::plain(const QString& key)
{
    const qsizetype bar = key.lastIndexOf(QLatin1Char('|'));
    // Covers both no bar (-1) and a bar in front (0), where cutting would leave nothing. So
    // "Open|2" gives "Open", while "|2", "Open|" and "Open|b" stay whole.
    if (bar <= 0)
        return key;
    const QList<uint> suffix = QStringView(key).mid(bar + 1).toUcs4();
    if (suffix.isEmpty())
        return key;
    for (uint c : suffix) {
        if (!isNumeric(char32_t(c)))
            return key;
    }
    return key.left(bar);
}

QString Language::fill(const QString& text, const Args& args)
{
    if (args.isEmpty() || !text.contains(QLatin1Char('{')))
        return text;
    // One pass over the template: a value may quote outside text such as a
    // server's message, and a "{name}" inside it must reach the user as written.
    QString result;
    result.reserve(text.size());
    qsizetype done = 0;
    for (qsizetype brace = text.indexOf(QLatin1Char('{')); brace >= 0;
         brace = text.indexOf(QLatin1Char('{'), brace + 1)) {
        const qsizetype end = text.indexOf(QLatin1Char('}'), brace + 1);
        if (end < 0)
            break;
        const auto value = args.constFind(text.mid(brace + 1, end - brace - 1));
        // An unknown name stays in the text, and the search resumes just after its brace: in
        // "{x{name}" the inner "{name}" is still filled.
        if (value == args.cend())
            continue;
        result += QStringView(text).mid(done, brace - done);
        result += *value;
        done = end + 1;
        brace = end;
    }
    result += QStringView(text).mid(done);
    return result;
}

QString Language::say(const QString& key, const Args& args, bool english)
{
    const std::optional<Table> table = english ? std::nullopt : current();
    QString text;
    if (table && table->texts.contains(key)) {
        text = table->texts.value(key);
    } else if (const auto it = source().pieces.constFind(key); it != source().pieces.cend()) {
        text = it->text;
    } else {
        text = plain(key);
    }
    text = fill(text, args);
    // Judged on the filled text, since an argument may bring in right-to-left letters or line
    // breaks.
    if (table)
        text = flow(text, table->language.rtl);
    return text;
}

QString Language::sayCounted(const QString& key, qint64 count, const Args& args)
{
    Args filled = args;
    // Replaces a "count" the caller may have passed.
    filled.insert(QStringLiteral("count"), QString::number(count));

    if (const std::optional<Table> table = current()) {
        if (const auto forms = table->forms.constFind(key); forms != table->forms.cend()) {
            if (auto text = pickForm(*forms, category(table->language.plural, count)))
                return flow(fill(*text, filled), table->language.rtl);
        }
    }
    const auto piece = source().pieces.constFind(key);
    if (piece != source().pieces.cend() && piece->forms) {
        // The English forms go by the fixed rule "one": 1 takes "one", and 0 or 3 takes "other".
        if (auto text = pickForm(*piece->forms, category(QStringLiteral("one"), count)))
            return fill(*text, filled);
    }
    return fill(piece != source().pieces.cend() ? piece->text : plain(key), filled);
}

QString Language::category(const QString& rule, qint64 count)
{
    // The magnitude as unsigned, so that the most negative count is safe.
    const quint64 n = count < 0 ? quint64(0) - quint64(count) : quint64(count);
    const quint64 m10 = n % 10;
    const quint64 m100 = n % 100;
    const QString one = QStringLiteral("one");
    const QString two = QStringLiteral("two");
    const QString few = QStringLiteral("few");
    const QString many = QStringLiteral("many");
    const QString other = QStringLiteral("other");
    // True for 2 to 4, 22 and 103, but not for 12 to 14 or 112.
    const bool fewSlavic = m10 >= 2 && m10 <= 4 && !(m100 >= 12 && m100 <= 14);

    if (rule == QLatin1String("one"))
        return n == 1 ? one : other;
    if (rule == QLatin1String("zero-one"))
        return n <= 1 ? one : other;
    if (rule == QLatin1String("czech"))
        return n == 1 ? one : (n >= 2 && n <= 4) ? few : other;
    if (rule == QLatin1String("polish"))
        return n == 1 ? one : fewSlavic ? few : many;
    // Here 21 is "one", 11 is "many" and 22 is "few"; under the Polish rule above 21 is "many", as
    // only 1 itself is "one".
    if (rule == QLatin1String("east-slavic"))
        return (m10 == 1 && m100 != 11) ? one : fewSlavic ? few : many;
    if (rule == QLatin1String("romanian"))
        return n == 1 ? one : (n == 0 || (m100 >= 1 && m100 <= 19)) ? few : other;
    if (rule == QLatin1String("hebrew"))
        return n == 1 ? one : n == 2 ? two : other;
    if (rule == QLatin1String("arabic")) {
        if (n == 0)
            return QStringLiteral("zero");
        if (n == 1)
            return one;
        if (n == 2)
            return two;
        // The last two digits decide from here on: 103 is "few", 111 is "many", and 100 to 102 are
        // "other".
        if (m100 >= 3 && m100 <= 10)
            return few;
        if (m100 >= 11)
            return many;
        return other;
    }
    // Reached by the default rule "none" and by any unknown name.
    return other;
}

QString Language::flow(const QString& text, bool rtl)
{
    if (!rtl)
        return text;
    bool found = false;
    for (char32_t c : text.toUcs4()) {
        if (inRightToLeftBlock(c)) {
            found = true;
            break;
        }
    }
    if (!found)
        return text;
    // A line break starts a new paragraph, whose direction may be taken from its first strong
    // character. Each line therefore gets its own right-to-left mark, or one that opens with a
    // Latin name could run left to right.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line.prepend(QChar(0x200F));
    return lines.join(QLatin1Char('\n'));
}

} // namespace corvane
