#pragma once

#include <optional>

namespace corvane {

// The program's options, answered before any display is needed: --help and
// --version print and end with 0; an unknown option is explained on stderr
// and ends with 2. Qt's own options (-platform, -style, -session, …) pass
// through to the application. Absent: carry on and start.
std::optional<int> answerCommandLine(int argc, char** argv);

} // namespace corvane
