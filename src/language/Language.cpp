#include "language/Language.h"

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

Language::Source makeSource()
{
    Language::Source source;
    source.english = {QStringLiteral("English"), QStringLiteral("en"), QStringLiteral("one"), false,
                      QStringLiteral("English")};
    return source;
}

bool isNumeric(char32_t c)
{
    return QChar::isNumber(c);
}

bool inRightToLeftBlock(char32_t c)
{
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF);
}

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
    static const Source instance = makeSource();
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
    QString result = text;
    for (auto it = args.cbegin(); it != args.cend(); ++it)
        result.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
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
    if (table)
        text = flow(text, table->language.rtl);
    return text;
}

QString Language::sayCounted(const QString& key, qint64 count, const Args& args)
{
    Args filled = args;
    filled.insert(QStringLiteral("count"), QString::number(count));

    if (const std::optional<Table> table = current()) {
        if (const auto forms = table->forms.constFind(key); forms != table->forms.cend()) {
            if (auto text = pickForm(*forms, category(table->language.plural, count)))
                return flow(fill(*text, filled), table->language.rtl);
        }
    }
    const auto piece = source().pieces.constFind(key);
    if (piece != source().pieces.cend() && piece->forms) {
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
    const bool fewSlavic = m10 >= 2 && m10 <= 4 && !(m100 >= 12 && m100 <= 14);

    if (rule == QLatin1String("one"))
        return n == 1 ? one : other;
    if (rule == QLatin1String("zero-one"))
        return n <= 1 ? one : other;
    if (rule == QLatin1String("czech"))
        return n == 1 ? one : (n >= 2 && n <= 4) ? few : other;
    if (rule == QLatin1String("polish"))
        return n == 1 ? one : fewSlavic ? few : many;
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
        if (m100 >= 3 && m100 <= 10)
            return few;
        if (m100 >= 11)
            return many;
        return other;
    }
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
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line.prepend(QChar(0x200F));
    return lines.join(QLatin1Char('\n'));
}

} // namespace corvane
