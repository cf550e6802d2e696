// Placeholder of the fleet runner until it is built: the command line already
// knows the fleet's options, and says that the mode cannot run yet.
#include "cli/fleet.h"

#include <cstdio>

int RunFleet(const CliOptions&, int, char**) {
  std::fprintf(stderr, "zemupgrade: --fleet is not available yet\n");
  return kExitUsage;
}
