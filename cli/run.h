// The native program's command line, from main(): the wizard, --help,
// --version, one adapter unattended, or a fleet.
#pragma once

// Returns (or ends the process with) the program's exit status.
int RunCommandLine(int argc, char** argv);
