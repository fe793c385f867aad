#include "support/GlobalResets.h"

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
    return RUN_ALL_TESTS();
}
