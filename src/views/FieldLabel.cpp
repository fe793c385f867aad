/*
 * Shows a field's name in quiet capitals, at a size fixed by its text.
 */
#include "views/FieldLabel.h"

#include "language/Language.h"
#include "views/Theme.h"

namespace corvane {

FieldLabel::FieldLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setFont(Theme::label());
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Theme::quiet());
    setPalette(p);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setSource(text);
}

void FieldLabel::setSource(const QString& text)
{
    // Kept as given, since the original spelling cannot be recovered from the capitals.
    m_source = text;
    setText(Language::upper(text));
}

} // namespace corvane
