// What an unattended run tells its reader: one line per step and a progress
// line for a person (redrawn in place on a terminal), and with --json the
// JSON Lines stream of events and the final result on standard output.
// Every call may come from any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct DeviceFieldsRecord {
  bool read;  // false: the status page was never read (JSON null)
  std::string productName, softwareVersion, hardwareVersion, serialNumber, macAddress;
};

struct RunResultRecord {
  std::string local;  // the PC's address the run used; empty: none chosen yet (null)
  std::string imageVersion;
  DeviceFieldsRecord before, after;
  std::string outcome;  // "upgraded", "already current", "restarted but reports V", "failed", "cancelled"
  bool hasMessage;
  std::string message;  // the text that ended the run
  std::vector<std::pair<std::string, double>> seconds;  // per stage, in the order first met
  int status;
};

// Before the first event: the adapter's address as given, and whether the
// JSON stream goes to standard output (the lines for a person then go to
// standard error).
void OpenOutput(const char* device, bool json);

// Seconds since OpenOutput, to the millisecond.
double OutputSeconds();

// A stage begins; the person reads `line`.
void OutputStage(const char* stage, const std::string& line);
// Progress within a stage: bytes of the upload, or seconds of the restart.
// Held to a few a second; the final value (done == total) always goes out.
void OutputProgress(const char* stage, unsigned long done, unsigned long total);
// A text the wizard would show in a box (or the run's own failure, titled "zemupgrade").
void OutputMessage(const std::string& text, const std::string& title);
// The last line of the run.
void OutputResult(const RunResultRecord& result);
