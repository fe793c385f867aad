#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

// The locale variables that name the desktop's language, as the session set
// them; unset and empty are the same.
struct LocaleVariables {
    QString language;   // LANGUAGE: a colon-separated list of preferences
    QString lcAll;      // LC_ALL
    QString lcMessages; // LC_MESSAGES
    QString lang;       // LANG

    static LocaleVariables fromEnvironment();
    friend bool operator==(const LocaleVariables&, const LocaleVariables&) = default;
};

// The code of the language among `offered` (language codes such as "de")
// that the desktop asks for, or "en" when it asks for English or for nothing
// Corvane has. The first non-empty variable of LANGUAGE, LC_ALL, LC_MESSAGES
// and LANG decides; in LANGUAGE the first entry Corvane has wins. "C" and
// "POSIX" mean English; "de_DE.UTF-8@euro" asks for "de_DE", then "de".
QString desktopLanguage(const LocaleVariables& variables, const QStringList& offered);

} // namespace corvane
