// Entry point of the Linux program: the command line (cli/run.h); without
// arguments, the wizard with its dialogs drawn in the terminal.
#include "cli/run.h"

int main(int argc, char** argv) { return RunCommandLine(argc, argv); }
