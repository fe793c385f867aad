#pragma once

#include <QIcon>
#include <QImage>

namespace corvane {

// The application's icon for the desktop: the mark on a rounded dark square.
class AppIcon {
public:
    AppIcon() = delete;

    static QImage render(int size);
    // Every size the desktop asks for, drawn on demand.
    static QIcon icon();
    // The sizes installed with the program.
    static constexpr int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
};

} // namespace corvane
