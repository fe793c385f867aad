#pragma once

#include "engine/TunnelState.h"

#include <QColor>
#include <QPalette>
#include <QFont>

namespace corvane {

// The main window's fixed dark palette and its four fonts. It does not follow
// the system's appearance. Each value is made once, on first use.
class Theme {
public:
    Theme() = delete;

    static const QColor& chrome();  // the whole window
    static const QColor& surface(); // detail pane, outline buttons
    static const QColor& raised();  // the selected row
    static const QColor& field();   // text fields, pressed outline buttons
    static const QColor& line();    // separators and outlines
    static const QColor& text();
    static const QColor& quiet();   // secondary text, labels, counts
    static const QColor& dim();     // prompts, disabled captions
    static const QColor& accent();  // primary buttons, the selected row's outline
    static const QColor& focus();   // the ring around whatever has the keyboard focus

    static const QFont& body();  // 13 px
    static const QFont& small(); // 11 px
    static const QFont& label(); // 11 px, medium weight
    static const QFont& mono();  // 11 px, the system's fixed font

    static const QColor& state(StateColour colour);
    // Error texts and the outlines of fields with a problem.
    static const QColor& red() { return state(StateColour::red); }

    // `colour` with its alpha set to `opacity` (0 to 1).
    static QColor faded(const QColor& colour, qreal opacity);

    // The whole application in the window's dark look: Qt's Fusion style with
    // a palette from the colours above, so scroll bars, menus, tooltips and
    // alerts match the window whatever the desktop's theme.
    static void applyToApplication();
    static QPalette palette();
};

} // namespace corvane
