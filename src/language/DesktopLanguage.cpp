#include "language/DesktopLanguage.h"

#include <optional>

namespace corvane {

namespace {

QString english()
{
    return QStringLiteral("en");
}

// The offered code one locale name asks for: absent when Corvane has none
// for it, "en" for the C locale.
std::optional<QString> offeredFor(const QString& locale, const QStringList& offered)
{
    // language[_territory][.codeset][@modifier]; the codeset and modifier
    // never change the language.
    qsizetype end = 0;
    while (end < locale.size() && locale.at(end) != QLatin1Char('.') &&
           locale.at(end) != QLatin1Char('@'))
        ++end;
    const QString name = locale.left(end).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    if (name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return english();

    // "pt_BR" is a table of its own if there is one ("pt_BR" or "pt-BR"),
    // otherwise it asks for "pt".
    for (const QString& wanted : {name, name.section(QLatin1Char('_'), 0, 0)}) {
        for (const QString& code : offered) {
            if (QString(code)
                    .replace(QLatin1Char('-'), QLatin1Char('_'))
                    .compare(wanted, Qt::CaseInsensitive) == 0)
                return code;
        }
    }
    return std::nullopt;
}

} // namespace

LocaleVariables LocaleVariables::fromEnvironment()
{
    return {qEnvironmentVariable("LANGUAGE"), qEnvironmentVariable("LC_ALL"),
            qEnvironmentVariable("LC_MESSAGES"), qEnvironmentVariable("LANG")};
}

QString desktopLanguage(const LocaleVariables& variables, const QStringList& offered)
{
    if (!variables.language.isEmpty()) {
        for (const QString& preference : variables.language.split(QLatin1Char(':'))) {
            if (const std::optional<QString> code = offeredFor(preference, offered))
                return *code;
        }
        // LANGUAGE is set, and none of it is here: English, as for any
        // other program whose translations the session lacks.
        return english();
    }
    for (const QString* value : {&variables.lcAll, &variables.lcMessages, &variables.lang}) {
        if (!value->isEmpty())
            return offeredFor(*value, offered).value_or(english());
    }
    return english();
}

} // namespace corvane
