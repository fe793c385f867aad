#pragma once

#include <QString>
#include <sys/types.h>

namespace corvane::test {

// A private X server (Xvfb) with a tray host (trayer) on it, for the tests
// that need a real window system. Started by the test main before the
// QApplication exists; when either program is missing or does not come up,
// reason() says why and the tests skip.
class X11Session {
public:
    // Starts Xvfb on the first free display from :90 and trayer on it, and
    // points DISPLAY at it. Answers whether both run.
    static bool start();
    // Stops trayer and Xvfb, the only processes this class starts.
    static void stop();

    static bool running();
    static QString reason();
    static QString display();
    // A fixed, known geometry so pointer positions can be computed.
    static constexpr int screenWidth = 1280;
    static constexpr int screenHeight = 800;
    static constexpr int trayHeight = 24;
};

} // namespace corvane::test
