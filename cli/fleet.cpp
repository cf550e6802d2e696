// The fleet's command line: the options record into the fleet's settings.
#include "cli/fleet.h"

#include "cli/fleet_run.h"
#include "common/report.h"
#include "common/text.h"
#include "port/privilege.h"
#include "tftp/tftp.h"
#include "upgrade/upgrade.h"

int RunFleet(const CliOptions& options, int, char**) {
  FleetSettings settings;
  settings.listPath = options.fleetFile != nullptr ? options.fleetFile : "";
  settings.jobs = static_cast<int>(options.jobs);  // kDefaultJobs unless --jobs was given
  if (options.reportDir != nullptr) settings.reportDir = options.reportDir;
  if (options.local != nullptr) settings.local = options.local;
  if (options.userGiven) settings.user = options.user;
  if (options.product != nullptr) settings.product = options.product;
  settings.anyProduct = options.anyProduct;
  settings.force = options.force;
  settings.json = options.json;
  if (options.expectVersion != nullptr) settings.expectVersion = options.expectVersion;
  if (options.timeoutGiven) settings.timeoutSeconds = options.timeoutSeconds;
  settings.passwordGiven = options.passwordGiven;
  if (options.passwordGiven) settings.password = options.password;
  // Once for the whole fleet rather than once in every child: may this user
  // serve TFTP at all?
  if (!PortRequireUdpBindRight(kFirstTftpPort, kTftpPortCount)) return kExitFailed;
  // Without --local every child takes the address its address dialog
  // preselects: the first of this PC's addresses. Named here, it is the same
  // address for the children and counts as one with lines that name it.
  InitializeUpgrade();
  if (settings.local.empty() && LocalAddressList[0] != 0) {
    char preselected[kDottedQuadSize];
    FormatDottedQuad(LocalAddressList[0], preselected);
    settings.local = preselected;
  }
  // The children are this very program, whatever name it was started under.
  return RunFleetWith(settings, "zemupgrade", kExitUsage);
}
