// Writes the application icon as PNG files in the freedesktop icon-theme
// layout: <folder>/hicolor/<n>x<n>/apps/corvane.png. Run by the build.
#include "views/AppIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: corvane_write_icons <folder>\n", stderr);
        return 2;
    }
    // Drawing needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int size : corvane::AppIcon::sizes) {
        const QString folder = root + QStringLiteral("/hicolor/%1x%1/apps").arg(size);
        if (!QDir().mkpath(folder) || !corvane::AppIcon::render(size).save(folder + QStringLiteral("/corvane.png"))) {
            std::fprintf(stderr, "cannot write the %dx%d icon under %s\n", size, size, argv[1]);
            return 1;
        }
    }
    return 0;
}
