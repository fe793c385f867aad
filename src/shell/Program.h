#pragma once

#include "update/ReleaseUpdater.h"

#include <functional>

namespace corvane {

// The whole program from main(): the application, the shell, the delegate
// and the update channel. `adjustUpdates`, when given, changes the update
// values before anything uses them (the update tests' programs point them at
// their own server).
int runProgram(int argc, char** argv,
               const std::function<void(ReleaseUpdater::Options&)>& adjustUpdates = {});

} // namespace corvane
