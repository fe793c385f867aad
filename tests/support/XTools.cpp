/*
 * Moves the mouse, finds windows and reads pixels on the X display the tests run on. Pointer
 * actions and window lookups each run the xdotool program once, with xdotoolOutput() turning any
 * failure into an empty optional. Pixels come from Qt's primary screen instead, so screenAt()
 * needs a running QGuiApplication. trayPanel() passes the window id it finds to windowGeometry(),
 * and the resulting rectangle can serve to work out points for clickAt() and drag() or an area for
 * screenAt().
 */
#include "support/XTools.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

namespace corvane::test {

std::optional<QString> xdotoolOutput(const QStringList& args)
{
    QProcess p;
    p.setProgram(QStringLiteral("xdotool"));
    p.setArguments(args);
    p.start();
    // waitForFinished() also answers false when the program could not be started. The exit code
    // means something only after a normal exit, so the status is tested before it.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

::testing::AssertionResult xdotool(const QStringList& args)
{
    if (xdotoolOutput(args))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xdotool " << args.join(u' ').toStdString() << " failed";
}

QRect windowGeometry(const QString& id)
{
    const auto shell = xdotoolOutput({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    if (!shell)
        return {};
    QRect r;
    // A line "X=1180" gives the key "X" and the value 1180; lines with other keys are passed over.
    for (const QString& line : shell->split(u'\n')) {
        const QString key = line.section(u'=', 0, 0);
        const int value = line.section(u'=', 1).toInt();
        // moveLeft() and moveTop() shift the rectangle and keep its size, where setX() would
        // change the width, so the lines may come in any order.
        if (key == QLatin1String("X"))
            r.moveLeft(value);
        else if (key == QLatin1String("Y"))
            r.moveTop(value);
        else if (key == QLatin1String("WIDTH"))
            r.setWidth(value);
        else if (key == QLatin1String("HEIGHT"))
            r.setHeight(value);
    }
    return r;
}

QRect trayPanel()
{
    const auto ids = xdotoolOutput({QStringLiteral("search"), QStringLiteral("--name"),
                                    QStringLiteral("^panel$")});
    if (!ids || ids->trimmed().isEmpty())
        return {};
    // A search can print several ids, one to a line; the first is used.
    return windowGeometry(ids->trimmed().split(u'\n').first());
}

::testing::AssertionResult drag(const QPoint& from, const QPoint& to)
{
    const auto n = [](int v) { return QString::number(v); };
    // One xdotool run does all the steps in order. The stop halfway gives the target a movement
    // with the button held before the last one: from (10, 10) to (50, 30) it passes (30, 20).
    return xdotool({QStringLiteral("mousemove"), n(from.x()), n(from.y()),
                    QStringLiteral("mousedown"), QStringLiteral("1"),
                    QStringLiteral("mousemove"), n((from.x() + to.x()) / 2), n((from.y() + to.y()) / 2),
                    QStringLiteral("mousemove"), n(to.x()), n(to.y()),
                    QStringLiteral("mouseup"), QStringLiteral("1")});
}

::testing::AssertionResult clickAt(const QPoint& at, int button)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QString::number(button)});
}

bool colourNear(const QColor& a, const QColor& b, int tolerance)
{
    // Each channel is held to the tolerance by itself and alpha is ignored: with 12, a red of 100
    // matches 112 but not 113.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

int countNear(const QImage& image, const QColor& colour, int tolerance)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += colourNear(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    }
    return n;
}

QImage screenAt(const QRect& area)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QString saveScreenshot(const QImage& image, const QString& name)
{
    // CORVANE_SCREENSHOTS must be defined as a string literal, as the next statement joins it to
    // "/" at compile time.
    QDir().mkpath(QStringLiteral(CORVANE_SCREENSHOTS));
    const QString path = QStringLiteral(CORVANE_SCREENSHOTS "/") + name + QStringLiteral(".png");
    image.save(path);
    return path;
}

} // namespace corvane::test
