/*
 * Puts the current language on a tool button and the offered ones in its menu. The two are filled
 * at different times: render() captions the button on every change of model or language, while the
 * menu is emptied and built again just before it opens. A choice only calls the model; the new
 * caption comes with the change signals.
 */
#include "views/LanguageChooser.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/FocusRing.h"
#include "views/Theme.h"

#include <QMenu>

namespace corvane {

namespace {

// Names are data: an ampersand in one is shown, not taken as a shortcut mark.
QString shownAsIs(const QString& text)
{
    // In button and menu text a single ampersand marks the next letter as the shortcut, and a
    // doubled one is drawn as one: "A & B" becomes "A && B".
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

LanguageChooser::LanguageChooser(AppModel& model, QWidget* parent)
    : QToolButton(parent), m_model(model), m_menu(new QMenu(this))
{
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFocusPolicy(Qt::TabFocus);
    setFont(Theme::body());
    QPalette p = palette();
    p.setColor(QPalette::ButtonText, Theme::text());
    p.setColor(QPalette::WindowText, Theme::text());
    setPalette(p);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMenu(m_menu);
    FocusRing::attach(this);

    QObject::connect(m_menu, &QMenu::aboutToShow, this, &LanguageChooser::fillMenu);
    QObject::connect(&m_model, &AppModel::changed, this, &LanguageChooser::render);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this,
                     &LanguageChooser::render);
    render();
}

void LanguageChooser::render()
{
    const Language::Info current = Language::currentInfo();
    // A language's own name is data, shown as it is in every interface language.
    setText(shownAsIs(current.own.isEmpty() ? current.name : current.own));
    setToolTip(Language::say(QStringLiteral("Interface language")));
    setAccessibleName(Language::say(QStringLiteral("Language")));
}

void LanguageChooser::fillMenu()
{
    // Also deletes the actions of the last opening, and their connections with them.
    m_menu->clear();
    const QString current = Language::currentInfo().name;
    for (const Language::Info& info : Language::languages()) {
        QAction* item = m_menu->addAction(shownAsIs(Language::listedName(info.name)));
        item->setCheckable(true);
        item->setChecked(info.name == current);
        // A copy, because the handler runs after the loop variable is gone.
        const QString name = info.name;
        QObject::connect(item, &QAction::triggered, this,
                         [this, name] { m_model.setLanguage(name); });
    }
}

} // namespace corvane
