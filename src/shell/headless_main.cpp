// Corvane without a desktop, started by `corvane --headless` and
// `corvane key-file create`: the core alone, no interface library.
#include "app/Headless.h"

int main(int argc, char** argv)
{
    return corvane::runHeadless(argc, argv);
}
