#include "support/GlobalResets.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test binary gets a QCoreApplication so that event loops, timers and
// queued calls behave as they do in the program.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    corvane::test::GlobalResets::install();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
