#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <optional>

namespace corvane::test {

// xdotool with `args` on the test's display: its output, or nothing when it
// failed.
std::optional<QString> xdotoolOutput(const QStringList& args);
::testing::AssertionResult xdotool(const QStringList& args);

// The screen rectangle of the X window `id` (as xdotool names it), or an
// empty one.
QRect windowGeometry(const QString& id);

// Where trayer's panel is on the screen, or an empty rectangle. Qt places an
// embedded tray icon's geometry in its own coordinates, not the screen's, so
// the panel tells where the icons are.
QRect trayPanel();

// Presses the left button at `from`, moves to `to` and lets go there.
::testing::AssertionResult drag(const QPoint& from, const QPoint& to);
// Clicks `button` at `at` (screen coordinates).
::testing::AssertionResult clickAt(const QPoint& at, int button = 1);

bool colourNear(const QColor& a, const QColor& b, int tolerance);
int countNear(const QImage& image, const QColor& colour, int tolerance = 12);

// What the screen shows in `area`: the root window, so the tray host's
// embedded icons are in it too.
QImage screenAt(const QRect& area);

// Saves `image` under the build folder's screenshots; answers its path.
QString saveScreenshot(const QImage& image, const QString& name);

} // namespace corvane::test
