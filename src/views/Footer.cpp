/*
 * Shows the settings and the connection count that concern all entries, and hands presses to the
 * model. Data goes one way round: a press calls the model, and the model's changed signal runs
 * render(), which fills the controls again from the model's values. A change of language takes the
 * same path, since render() also sets the captions.
 */
#include "views/Footer.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/Button.h"
#include "views/FocusRing.h"
#include "views/LanguageChooser.h"
#include "views/Theme.h"

#include <QAccessible>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>

namespace corvane {

Footer::Footer(AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_autoEnable(new QCheckBox), m_notifications(new QCheckBox),
      m_language(new LanguageChooser(model)), m_count(new QLabel), m_bulk(new Button)
{
    // The window's dark palette, so that the check box is drawn to match.
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::chrome());
    p.setColor(QPalette::Base, Theme::field());
    p.setColor(QPalette::Button, Theme::surface());
    p.setColor(QPalette::WindowText, Theme::text());
    p.setColor(QPalette::ButtonText, Theme::text());
    p.setColor(QPalette::Text, Theme::text());
    setPalette(p);
    // Without this the Window colour set above would not be painted behind the controls.
    setAutoFillBackground(true);

    m_autoEnable->setFont(Theme::body());
    m_notifications->setFont(Theme::body());
    FocusRing::attach(m_autoEnable);
    FocusRing::attach(m_notifications);

    m_count->setFont(Theme::body());
    // Starts from the label's own palette, so that only the text colour differs.
    QPalette quiet = m_count->palette();
    quiet.setColor(QPalette::WindowText, Theme::quiet());
    m_count->setPalette(quiet);

    m_bulk->setLook(Button::Look::outline);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(14);
    layout->addWidget(m_autoEnable, 0, Qt::AlignVCenter);
    layout->addWidget(m_notifications, 0, Qt::AlignVCenter);
    layout->addWidget(m_language, 0, Qt::AlignVCenter);
    // Takes up the spare width, which pushes the count and the button to the far end.
    layout->addStretch(1);
    layout->addWidget(m_count, 0, Qt::AlignVCenter);
    layout->addWidget(m_bulk, 0, Qt::AlignVCenter);

    // `clicked` comes only from the user, never from render() setting the box.
    QObject::connect(m_autoEnable, &QCheckBox::clicked, this,
                     [this](bool on) { m_model.setAutoEnable(on); });
    QObject::connect(m_notifications, &QCheckBox::clicked, this,
                     [this](bool on) { m_model.setNotifications(on); });
    QObject::connect(m_bulk, &QAbstractButton::clicked, this, &Footer::bulkPressed);
    QObject::connect(&m_model, &AppModel::changed, this, &Footer::render);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this, &Footer::render);
    // Comes last, as it writes to the controls made above, and gives them their first values
    // without waiting for a change signal.
    render();
}

void Footer::render()
{
    m_autoEnable->setText(Language::say(QStringLiteral("Auto-enable")));
    m_autoEnable->setToolTip(Language::say(
        QStringLiteral("Start Corvane when you sign in, and connect every entry when it starts")));
    m_autoEnable->setChecked(m_model.settings().autoEnable);
    m_notifications->setText(Language::say(QStringLiteral("Notifications")));
    m_notifications->setToolTip(Language::say(
        QStringLiteral("Tell through desktop notifications when a tunnel fails, stays down for a "
                       "minute, or is back")));
    m_notifications->setChecked(m_model.settings().notifications);

    const QString count =
        Language::sayCounted(QStringLiteral("{count}/{total} connected"), m_model.connectedCount(),
                             {{QStringLiteral("total"), QString::number(m_model.meantCount())}});
    // render() runs on every change of the model, whatever it was about; comparing first keeps a
    // screen reader from hearing the same count again.
    if (m_count->text() != count) {
        m_count->setText(count);
        // Read out when it changes, wherever the focus is.
        QAccessibleEvent event(m_count, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }

    m_bulk->setText(m_model.allLabel());
    // Off while the model's bulk() holds, and when there are no entries to act on.
    m_bulk->setEnabled(!m_model.bulk() && !m_model.entries().isEmpty());
}

// The number that render() shows as the total decides the direction: at 0 a press connects
// everything, from 1 up it disconnects everything. A meantCount() of 1 among five entries
// therefore disconnects.
void Footer::bulkPressed()
{
    if (m_model.meantCount() < 1)
        m_model.connectAll();
    else
        m_model.disconnectAll();
}

} // namespace corvane
