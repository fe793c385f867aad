/*
 * Builds the dark look from constants: greys and state colours as function-local statics, fonts
 * from the application's own with size and weight replaced, and one QPalette that spreads them
 * over the widget roles. The accessors hand out references to those statics, so callers share one
 * object for the life of the program. applyToApplication() takes the finished palette to Qt, after
 * the style is chosen.
 */
#include "views/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>

namespace corvane {

namespace {

QColor grey(int v) { return QColor(v, v, v); }

QFont sized(QFont font, int pixels, QFont::Weight weight)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

const QColor& Theme::chrome() { static const QColor c = grey(32); return c; }
const QColor& Theme::surface() { static const QColor c = grey(40); return c; }
const QColor& Theme::raised() { static const QColor c = grey(47); return c; }
const QColor& Theme::field() { static const QColor c = grey(58); return c; }
const QColor& Theme::line() { static const QColor c = grey(80); return c; }
const QColor& Theme::text() { static const QColor c = grey(230); return c; }
const QColor& Theme::quiet() { static const QColor c = grey(140); return c; }
const QColor& Theme::dim() { static const QColor c = grey(90); return c; }
const QColor& Theme::accent() { return text(); }
// A blue that stands out from every grey of the window and from the state colours.
const QColor& Theme::focus() { static const QColor c(77, 148, 255); return c; }

// The static copies the application font on the first call, so the QApplication must exist by
// then, and a font set on it later does not reach this one. The other fonts here follow the same
// rule.
const QFont& Theme::body()
{
    static const QFont f = sized(QApplication::font(), 13, QFont::Normal);
    return f;
}

const QFont& Theme::small()
{
    static const QFont f = sized(QApplication::font(), 11, QFont::Normal);
    return f;
}

const QFont& Theme::label()
{
    static const QFont f = sized(QApplication::font(), 11, QFont::Medium);
    return f;
}

const QFont& Theme::mono()
{
    static const QFont f =
        sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), 11, QFont::Normal);
    return f;
}

const QColor& Theme::state(StateColour colour)
{
    // Named apart from the enumerator and the grey() helper.
    static const QColor greyState = grey(140);
    static const QColor red(224, 65, 58);
    static const QColor amber(255, 159, 26);
    static const QColor green(47, 191, 74);
    switch (colour) {
    case StateColour::grey:
        return greyState;
    case StateColour::red:
        return red;
    case StateColour::amber:
        return amber;
    case StateColour::green:
        return green;
    }
    // Reached only by a value outside the four enumerators; with no default label above, the
    // compiler can still warn about a new one that has no case.
    return greyState;
}

QColor Theme::faded(const QColor& colour, qreal opacity)
{
    // The argument is often one of the shared colours, so the alpha goes on a copy.
    QColor c = colour;
    c.setAlphaF(float(opacity));
    return c;
}

QPalette Theme::palette()
{
    QPalette p;
    // Active and Inactive get the same colours, so a window keeps its look when it loses the
    // focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, chrome());
        p.setColor(group, QPalette::WindowText, text());
        p.setColor(group, QPalette::Base, field());
        p.setColor(group, QPalette::AlternateBase, surface());
        p.setColor(group, QPalette::Text, text());
        p.setColor(group, QPalette::Button, surface());
        p.setColor(group, QPalette::ButtonText, text());
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, raised());
        p.setColor(group, QPalette::ToolTipText, text());
        p.setColor(group, QPalette::PlaceholderText, dim());
        p.setColor(group, QPalette::Highlight, accent());
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, accent());
        // lighter(130) multiplies the brightness by 1.3, so 47 becomes about 61; darker(130) below
        // divides by it, so 32 becomes about 25.
        p.setColor(group, QPalette::Light, raised().lighter(130));
        p.setColor(group, QPalette::Midlight, raised());
        p.setColor(group, QPalette::Mid, line());
        p.setColor(group, QPalette::Dark, chrome().darker(130));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    p.setColor(QPalette::Disabled, QPalette::Window, chrome());
    p.setColor(QPalette::Disabled, QPalette::Base, chrome());
    p.setColor(QPalette::Disabled, QPalette::Button, chrome());
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dim());
    p.setColor(QPalette::Disabled, QPalette::Highlight, line());
    return p;
}

void Theme::applyToApplication()
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // After setStyle(), since a change of style can bring back that style's own palette.
    QApplication::setPalette(palette());
    // QToolTip keeps a palette of its own, which the application's does not replace.
    QToolTip::setPalette(palette());
}

} // namespace corvane
