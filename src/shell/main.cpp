// Corvane: the tray application that keeps SSH tunnels up.
#include "shell/Program.h"

int main(int argc, char** argv)
{
    return corvane::runProgram(argc, argv);
}
