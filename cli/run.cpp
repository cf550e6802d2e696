// From the command line to the mode it asks for. A command line that cannot be
// run says why on one line and ends with kExitUsage before anything is sent.
#include "cli/run.h"

#include <cstdio>

#include "cli/fleet.h"
#include "cli/log.h"
#include "cli/options.h"
#include "cli/unattended.h"
#include "common/report.h"
#include "port/frontend.h"
#include "port/privilege.h"
#include "port/win32.h"
#include "tftp/tftp.h"

namespace {

// Process-wide: the unattended run and the fleet keep pointers into it.
CliOptions g_options;

}  // namespace

int RunCommandLine(int argc, char** argv) {
  char error[640];
  if (ParseCommandLine(argc, argv, &g_options, error, sizeof error) != 0) {
    std::fprintf(stderr, "%s\n", error);
    return kExitUsage;
  }
  if (g_options.mode == CliMode::Help) {
    PrintHelp();
    return 0;
  }
  if (g_options.mode == CliMode::Version) {
    PrintVersion();
    return 0;
  }
  if (g_options.logFile != nullptr && !StartTraceLog(g_options.logFile, error, sizeof error)) {
    std::fprintf(stderr, "zemupgrade: %s (see zemupgrade --help)\n", error);
    return kExitUsage;
  }
  if (g_options.mode == CliMode::Fleet) return RunFleet(g_options, argc, argv);
  if (g_options.mode == CliMode::Unattended) RunUnattended(g_options);

  // The wizard. Before the first dialog: may it serve TFTP at all? (An ordinary user on Linux may not.)
  if (!PortRequireUdpBindRight(kFirstTftpPort, kTftpPortCount)) ExitProcess(kExitFailed);
  PortUseTerminal();
  ExitProcess(static_cast<UINT>(WinMain(PortModuleHandle(), nullptr, const_cast<LPSTR>(""), SW_SHOWNORMAL)));
}
