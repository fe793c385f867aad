/*
 * Stacks a small label over a line edit and dresses the edit from the theme. The setters push the
 * owner's values in, and typing comes out through edited(). The border colour depends on m_bad
 * alone, through outline(), and reaches the edit only when restyle() builds the style sheet again.
 */
#include "views/InputField.h"

#include "views/FieldLabel.h"
#include "views/FocusRing.h"
#include "views/Theme.h"

#include <QVBoxLayout>

namespace corvane {

InputField::InputField(QWidget* parent)
    : QWidget(parent), m_label(new FieldLabel), m_edit(new QLineEdit)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(m_label, 0, Qt::AlignLeft);
    layout->addWidget(m_edit);

    m_edit->setFont(Theme::body());
    m_edit->setFixedHeight(height);
    QPalette p = m_edit->palette();
    p.setColor(QPalette::Text, Theme::text());
    p.setColor(QPalette::PlaceholderText, Theme::dim());
    m_edit->setPalette(p);
    // textEdited is sent for the user's typing but not for setText(), so values the owner sets do
    // not come back to it as edits.
    connect(m_edit, &QLineEdit::textEdited, this, &InputField::edited);
    // The label names the field for screen readers.
    m_label->setBuddy(m_edit);
    FocusRing::attach(m_edit);
    setFieldWidth(std::nullopt);
    restyle();
}

void InputField::setLabel(const QString& label)
{
    m_label->setSource(label);
    // As written, not in the label's capitals, which some readers spell out.
    if (m_edit->accessibleName() != label)
        m_edit->setAccessibleName(label);
}

void InputField::setText(const QString& text)
{
    if (m_edit->text() != text)
        m_edit->setText(text);
}

void InputField::setPrompt(const QString& prompt)
{
    m_edit->setPlaceholderText(prompt);
}

void InputField::setBad(bool bad)
{
    if (bad == m_bad)
        return;
    // Stored before restyle(), which reads it through outline().
    m_bad = bad;
    restyle();
}

void InputField::setFieldWidth(std::optional<int> width)
{
    if (width) {
        m_edit->setFixedWidth(*width);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else {
        // setFixedWidth() sets both the minimum and the maximum, so both have to be released
        // before the field can stretch again.
        m_edit->setMinimumWidth(0);
        m_edit->setMaximumWidth(QWIDGETSIZE_MAX);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

const QColor& InputField::outline() const
{
    return m_bad ? Theme::red() : Theme::line();
}

void InputField::restyle()
{
    // One pixel of outline and seven of padding: eight inside the field.
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; "
                                         "border-radius: 4px; padding: 0px 7px; color: %3; }")
                              .arg(Theme::field().name(), outline().name(), Theme::text().name()));
}

} // namespace corvane
