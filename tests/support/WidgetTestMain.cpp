#include "support/GlobalResets.h"
#include "views/Theme.h"

#include <QApplication>
#include <gtest/gtest.h>

// Widget tests get a QApplication on the offscreen platform unless the
// caller chose another (a real X server, for instance).
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    corvane::test::GlobalResets::install();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program does, so pictures and colours are the ones users see.
    corvane::Theme::applyToApplication();
    return RUN_ALL_TESTS();
}
