// Many adapters at once: --fleet FILE [--jobs N] [--report DIR] with the
// unattended options, one unattended zemupgrade child per adapter.
#pragma once

#include "cli/options.h"

// Runs the fleet that options describe (options.mode is CliMode::Fleet) and
// returns the process's exit status. argc and argv are the program's own, as
// parsed into options.
int RunFleet(const CliOptions& options, int argc, char** argv);
