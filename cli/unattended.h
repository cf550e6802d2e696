// One adapter without a person at the keyboard: the wizard's own sequence and
// dialog procedures, with a front end that answers every dialog from the
// command line's options and reports what happens (cli/output.h).
#pragma once

#include "cli/options.h"

// Runs the upgrade that options describe (options.mode is CliMode::Unattended).
// Never returns: the process ends with the run's exit status (0 upgraded or
// already current, 1 failed, 2 cancelled by SIGINT or SIGTERM), after the
// result has been written.
[[noreturn]] void RunUnattended(const CliOptions& options);
