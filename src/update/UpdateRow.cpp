#include "update/UpdateRow.h"

#include "language/Language.h"

namespace corvane {

QString UpdateRow::label() const
{
    switch (which) {
    case Case::busy:
        return activity ? activity->text() : QString();
    case Case::install:
        return Language::say(QStringLiteral("Update to v{version}"),
                             {{QStringLiteral("version"), version}});
    case Case::declined:
        return Language::say(QStringLiteral("Update ready"));
    case Case::failed:
        return Language::say(QStringLiteral("Update could not be installed"));
    case Case::check:
        if (quietSince)
            return Language::say(QStringLiteral("Check for Updates\u2026 (no news since {date})"),
                                 {{QStringLiteral("date"), quietSince->toString(Qt::ISODate)}});
        return Language::say(QStringLiteral("Check for Updates\u2026"));
    }
    return QString();
}

} // namespace corvane
