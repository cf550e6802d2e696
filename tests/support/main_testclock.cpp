// zemupgrade-testclock: the shipped program's command line on a faster clock,
// for the tests of unattended runs. A test program, never shipped.
//   zemupgrade-testclock RATE [zemupgrade's arguments...]
// timeGetTime() runs RATE times as fast as real time (tests/support/hooks.h),
// so that the reboot wait and --timeout take 1/RATE of their time.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/run.h"
#include "tests/support/hooks.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  unsigned long rate = argc >= 2 ? std::strtoul(argv[1], &end, 10) : 0;
  if (argc < 2 || *end != '\0' || rate < 1 || rate > 100000) {
    std::fprintf(stderr, "usage: zemupgrade-testclock RATE [zemupgrade's arguments...] (RATE 1 to 100000)\n");
    return 64;
  }
  PortSetClock(0, static_cast<unsigned>(rate));
  argv[1] = argv[0];
  return RunCommandLine(argc - 1, argv + 1);
}
