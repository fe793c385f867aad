#include "support/GlobalResets.h"
#include "support/X11Session.h"
#include "views/Theme.h"

#include <QApplication>
#include <cstring>
#include <gtest/gtest.h>

// Tests against a real X server with a tray host. The server must exist
// before the QApplication connects to it; listing the tests (as the build
// does) needs none, so that runs offscreen.
int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    corvane::test::GlobalResets::install();

    if (!listing && corvane::test::X11Session::start())
        qputenv("QT_QPA_PLATFORM", "xcb");
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");

    int result = 0;
    {
        // The application goes before its X server.
        QApplication app(argc, argv);
        corvane::Theme::applyToApplication();
        result = RUN_ALL_TESTS();
    }
    corvane::test::X11Session::stop();
    return result;
}
