// Entry point of the POSIX program: the command line (cli/), the wizard when it is empty.
#include "cli/run.h"

int main(int argc, char** argv) { return RunCommandLine(argc, argv); }
