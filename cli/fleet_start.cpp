// zemupgrade --fleet FILE: checks everything that can be checked before the
// first adapter is touched, runs the pool, then the summary and the report.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>

#include "cli/fleet_run.h"

namespace {

// Creates the folder one level at a time, as mkdir -p does: "out/day" makes "out/" and then
// "out/day/". A level that already exists is passed over. Whether the folder is usable is decided
// only by the check after the loop.
bool MakeReportDir(const std::string& dir) {
  std::string path;
  std::istringstream parts(dir);
  if (!dir.empty() && dir[0] == '/') path = "/";
  for (std::string part; std::getline(parts, part, '/');) {
    if (part.empty()) continue;
    path += part + "/";
    // Deeper levels cannot be made under one that failed, so the loop stops here and the check
    // below reports the failure.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) break;
  }
  struct stat info;
  // Logs are created inside the folder, so it must be a directory this user can both write to and
  // enter.
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(dir.c_str(), W_OK | X_OK) != 0) {
    std::cerr << "zemupgrade: cannot write the report folder " << dir << ": " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

// Four descriptors per running child (two pipes, two log files).
void RaiseDescriptorLimit() {
  rlimit limit;
  // Only the soft limit is raised, up to the hard limit. If setrlimit fails, the fleet runs with
  // the limit it already had.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int RunFleetWith(const FleetSettings& settings, const char* self, int usageStatus) {
  const char* list = settings.listPath.c_str();
  std::vector<FleetEntry> entries;
  std::vector<FleetListFault> faults;
  std::string error;
  if (ReadFleetList(list, &entries, &faults, &error) < 0) {
    std::cerr << "zemupgrade: " << error << "\n";
    return usageStatus;
  }
  if (!settings.anyProduct && settings.product.empty()) {
    for (const FleetEntry& entry : entries) {
      if (entry.product.empty()) {
        faults.push_back({entry.line, "no product= here, and neither --product NAME nor --any-product was given"});
      }
    }
  }
  // A file whose every line is bad has no entries but does have faults, so it is reported line by
  // line below instead.
  if (faults.empty() && entries.empty()) {
    std::cerr << "zemupgrade: " << list << " lists no adapter\n";
    return usageStatus;
  }
  if (!faults.empty()) {
    std::stable_sort(faults.begin(), faults.end(),
                     [](const FleetListFault& a, const FleetListFault& b) { return a.line < b.line; });
    for (const FleetListFault& fault : faults) std::cerr << list << ":" << fault.line << ": " << fault.text << "\n";
    std::cerr << "zemupgrade: " << faults.size() << (faults.size() == 1 ? " bad line" : " bad lines") << " in "
              << list << "; no adapter was started\n";
    return usageStatus;
  }
  // The password once for every child, in the environment they inherit:
  // standard input can be read only once, and argv is visible to every user.
  if (settings.passwordGiven) setenv("ZEM_PASSWORD", settings.password.c_str(), 1);
  if (!settings.reportDir.empty() && !MakeReportDir(settings.reportDir)) return 1;
  // With at most 100 jobs, no local address can exceed its limit. Example: 150 adapters on one
  // address with --jobs 200 gives this note, and 50 of them wait.
  if (settings.jobs > kMostJobsPerLocalAddress) {
    std::map<std::string, int> perLocal;
    for (const FleetEntry& entry : entries) ++perLocal[FleetLocalKey(settings, entry)];
    for (const auto& [local, count] : perLocal) {
      if (count <= kMostJobsPerLocalAddress) continue;
      std::cerr << "zemupgrade: note: " << count << " adapters fetch from "
                << (local.empty() ? std::string("the preselected local address") : local) << ", but at most "
                << kMostJobsPerLocalAddress
                << " upgrades run at once from one local address (its TFTP ports 69 to 168); the others wait "
                   "for a free one\n";
    }
  }
  RaiseDescriptorLimit();

  std::vector<AdapterRun> runs(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) runs[i].entry = entries[i];
  // The count of interruptions is not used here. Adapters that never started end as "not started",
  // which sets status 1 below.
  RunFleetPool(settings, &runs, self);
  // The clock's first reading was taken as the pool began, so this is the pool's elapsed time.
  double seconds = FleetClock();

  int status = 0;
  for (const AdapterRun& run : runs) {
    std::string outcome = OutcomeOf(run);
    if (outcome != "upgraded" && outcome != "already current") status = 1;
  }
  if (!settings.json) PrintSummary(runs, seconds);
  if (!settings.reportDir.empty()) {
    // A report that cannot be written turns an otherwise successful run into status 1.
    if (WriteFleetReport(settings, runs, seconds, status)) {
      std::cerr << "zemupgrade: report in " << settings.reportDir << "/fleet.json, a log per adapter beside it\n";
    } else {
      status = 1;
    }
  }
  return status;
}
