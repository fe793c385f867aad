// Corvane: the tray application that keeps SSH tunnels up.
#include "shell/Program.h"

int main(int argc, char** argv)
{
#if defined(CORVANE_SYSTEM_PACKAGE)
    // A distribution package: its package manager brings the updates.
    return corvane::runProgram(argc, argv, [](corvane::ReleaseUpdater::Options& updates) {
        updates.bundle.packaged = true;
    });
#else
    return corvane::runProgram(argc, argv);
#endif
}
