// The fleet's own records: what the fleet was asked to do, and one run per
// adapter as the fleet sees it from the child's JSON Lines stream.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/fleet_list.h"

// Keys stay in the order the child wrote them.
using FleetJson = nlohmann::ordered_json;

// The unattended options every child gets, and the fleet's own.
struct FleetSettings {
  std::string listPath;
  int jobs = 16;
  std::string reportDir;      // empty: no logs, no fleet.json
  std::string local, product, user, expectVersion;
  bool anyProduct = false, force = false;
  bool json = false;            // stdout: every child's JSON Lines as they come, nothing else
  unsigned timeoutSeconds = 0;  // 0: the child's default
  bool passwordGiven = false;   // the password goes to the children in ZEM_PASSWORD
  std::string password;
};

// The TFTP server takes one port of 69..168 on its local address from the
// moment it listens until the upload ends: no more children than that may
// share one local address at a time.
inline constexpr int kMostJobsPerLocalAddress = 100;
// The local address the adapter fetches from, one text however it was written.
std::string FleetLocalKey(const FleetSettings& settings, const FleetEntry& entry);

enum class AdapterPhase { kPending, kRunning, kEnded };

struct AdapterRun {
  FleetEntry entry;
  AdapterPhase phase = AdapterPhase::kPending;
  pid_t pid = -1;
  int outFd = -1, errFd = -1;     // the child's stdout (JSON Lines) and stderr
  int logFd = -1, streamFd = -1;  // DIR/D.stderr and DIR/D.jsonl, or -1
  std::string outPending, errPending;  // a line not yet ended
  std::string lastErrLine;
  double started = 0, ended = 0;  // on the fleet's clock
  std::string stage = "-";
  long long done = 0, total = 0;  // of the stage's progress
  int lastShownTenth = -1;        // of the progress lines off a terminal
  std::string lastMessage;
  bool hasResult = false;
  FleetJson result;          // the child's result object, or the fleet's own
};

// The whole fleet: checks the list and the settings (usageStatus and a line
// per fault before anything starts), runs the pool, prints the summary, writes
// the report; returns the exit status.
int RunFleetWith(const FleetSettings& settings, const char* self, int usageStatus);

// fleet_pool.cpp: runs every pending adapter as a child of self; returns the
// number of interruptions (0: none; 1: no further starts; 2 and more: cancelled).
int RunFleetPool(const FleetSettings& settings, std::vector<AdapterRun>* runs, const char* self);

// Seconds since the fleet started.
double FleetClock();

// ---- fleet_view.cpp: what the operator sees and what stays behind ---------------

// The live table on a terminal, redrawn in place (stdout).
void DrawLiveTable(const std::vector<AdapterRun>& runs, int jobs, bool stopping);
// The next frame starts below whatever was written after the last one.
void ForgetLiveTable();
// Off a terminal: one line per event of one adapter (stdout).
void PrintEventLine(AdapterRun* run, const FleetJson& event);
// The summary table at the end (stdout).
void PrintSummary(const std::vector<AdapterRun>& runs, double seconds);
// DIR/fleet.json; false with a message on stderr when it cannot be written.
bool WriteFleetReport(const FleetSettings& settings, const std::vector<AdapterRun>& runs, double seconds,
                      int status);
// The outcome text of an ended run ("upgraded", "failed", ...), "" before.
std::string OutcomeOf(const AdapterRun& run);
