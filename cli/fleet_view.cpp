// What the fleet shows: the live table on a terminal, one line per event
// elsewhere, the summary at the end, and fleet.json in the report folder.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/fleet_run.h"

namespace {

// Formats seconds as minutes:seconds. The fraction is dropped, negatives show as 0:00, and minutes
// never roll over into hours: 125.7 gives "2:05" and 3700 gives "61:40".
std::string Clock(double seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  long whole = static_cast<long>(seconds);
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

// Whole percent of done over total, with done clamped into 0..total first. A count below zero or
// past the total therefore shows 0 or 100; 50 of 200 gives 25. It returns -1 when total is not
// positive, and callers take that as "no progress known".
int Percent(const AdapterRun& run) {
  if (run.total <= 0) return -1;
  long long done = run.done < 0 ? 0 : run.done > run.total ? run.total : run.done;
  return static_cast<int>(done * 100 / run.total);
}

// The named member if it is a string, else an empty string. Callers can test with empty() instead
// of checking the member's type.
std::string Field(const FleetJson& object, const char* key) {
  auto field = object.find(key);
  return field != object.end() && field->is_string() ? field->get<std::string>() : std::string();
}

// Reads result[which]["software_version"]. It is empty when that side is absent or is not an
// object.
std::string SoftwareVersion(const FleetJson& result, const char* which) {
  auto side = result.find(which);
  if (side == result.end() || !side->is_object()) return "";
  return Field(*side, "software_version");
}

// The row of one adapter, cut to width.
std::string Row(const AdapterRun& run, int width) {
  char text[512];
  std::string progress;
  int percent = Percent(run);
  // The bar has ten cells, one '#' per full tenth, so 37% draws three. It is drawn only while
  // running and only when a total is known.
  if (run.phase == AdapterPhase::kRunning && percent >= 0) {
    std::string bar(10, ' ');
    for (int i = 0; i < percent / 10; ++i) bar[static_cast<std::size_t>(i)] = '#';
    progress = "[" + bar + "] " + std::to_string(percent) + "%";
  }
  // Pending rows have no time. A running row counts up to now on the fleet clock, and an ended row
  // stays fixed at its duration.
  double elapsed = run.phase == AdapterPhase::kPending ? 0
                   : run.phase == AdapterPhase::kRunning ? FleetClock() - run.started
                                                         : run.ended - run.started;
  // The outcome column shows the recorded outcome for ended runs, a placeholder for waiting ones
  // and the last message received for running ones.
  std::string outcome = OutcomeOf(run);
  if (run.phase == AdapterPhase::kPending) outcome = "(waiting for its turn)";
  if (run.phase == AdapterPhase::kRunning) outcome = run.lastMessage;
  std::string message = run.phase == AdapterPhase::kEnded ? Field(run.result, "message") : "";
  // The result's message is added only when it differs from the text already shown, so a row never
  // reads "x: x".
  if (!message.empty() && outcome != message) outcome += ": " + message;
  // The widths match the columns of kHeader. snprintf cuts at 511 bytes before the cut to width.
  std::snprintf(text, sizeof text, "%-15s  %-11s  %-17s  %5s  %s", run.entry.device.c_str(),
                run.phase == AdapterPhase::kPending ? "-" : run.stage.c_str(), progress.c_str(),
                run.phase == AdapterPhase::kPending ? "" : Clock(elapsed).c_str(), outcome.c_str());
  std::string row = text;
  // A width of zero or less leaves the row whole.
  if (width > 0 && row.size() > static_cast<std::size_t>(width)) row.resize(static_cast<std::size_t>(width));
  return row;
}

struct Counts {
  int pending = 0, running = 0, good = 0, bad = 0;
};

// Tallies runs by phase. An ended run is good only for "upgraded" or "already current"; any other
// outcome, an empty one included, counts as bad.
Counts CountRuns(const std::vector<AdapterRun>& runs) {
  Counts counts;
  for (const AdapterRun& run : runs) {
    if (run.phase == AdapterPhase::kPending) ++counts.pending;
    if (run.phase == AdapterPhase::kRunning) ++counts.running;
    if (run.phase != AdapterPhase::kEnded) continue;
    std::string outcome = OutcomeOf(run);
    (outcome == "upgraded" || outcome == "already current" ? counts.good : counts.bad) += 1;
  }
  return counts;
}

const char kHeader[] = "ADAPTER          STAGE        PROGRESS            TIME  OUTCOME";

}  // namespace

std::string OutcomeOf(const AdapterRun& run) {
  return run.phase == AdapterPhase::kEnded ? Field(run.result, "outcome") : std::string();
}

namespace {
// Lines the last frame wrote. DrawLiveTable moves the cursor up by this count to overwrite them,
// and ForgetLiveTable zeroes it so the next frame starts where the cursor is.
int linesDrawn = 0;  // of the live table's last frame, to redraw it in place
}  // namespace

void ForgetLiveTable() { linesDrawn = 0; }

void DrawLiveTable(const std::vector<AdapterRun>& runs, int jobs, bool stopping) {
  winsize size{};
  int width = 100, height = 40;
  // The size comes from the terminal on standard output, one column fewer than it reports. When
  // that is no terminal or reports zero columns, 100 by 40 is kept.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    width = size.ws_col - 1;
    height = size.ws_row;
  }
  Counts counts = CountRuns(runs);
  std::vector<std::string> lines;
  char head[256];
  std::snprintf(head, sizeof head, "zemupgrade fleet  %s%s  %zu adapters: %d running (at most %d), %d waiting, %d ok, %d not",
                Clock(FleetClock()).c_str(), stopping ? "  [stopping: no new starts]" : "", runs.size(), counts.running,
                jobs, counts.pending, counts.good, counts.bad);
  lines.push_back(head);
  lines.push_back(kHeader);
  // Rows that fit, the running ones first, then the ended, then the waiting.
  int room = height - 4 > 3 ? height - 4 : 3;
  int shown = 0;
  // One pass per phase keeps the list order within each phase. shown counts every run, fitting or
  // not, so 50 runs with room for 36 end in "... and 14 more".
  for (AdapterPhase phase : {AdapterPhase::kRunning, AdapterPhase::kEnded, AdapterPhase::kPending}) {
    for (const AdapterRun& run : runs) {
      if (run.phase != phase) continue;
      if (shown < room) lines.push_back(Row(run, width));
      ++shown;
    }
  }
  if (shown > room) lines.push_back("... and " + std::to_string(shown - room) + " more");
  std::string frame;
  // ESC [nA moves the cursor up over the previous frame and \r returns to column 0. Each line's
  // ESC [K erases what is left of a longer old line, and the final ESC [J clears anything below
  // when the new frame is shorter.
  if (linesDrawn > 0) frame += "\x1b[" + std::to_string(linesDrawn) + "A\r";
  for (std::string& line : lines) {
    // The title and column header are cut to width as well.
    if (width > 0 && line.size() > static_cast<std::size_t>(width)) line.resize(static_cast<std::size_t>(width));
    frame += line + "\x1b[K\n";
  }
  frame += "\x1b[J";
  std::fputs(frame.c_str(), stdout);
  std::fflush(stdout);
  linesDrawn = static_cast<int>(lines.size());
}

void PrintEventLine(AdapterRun* run, const FleetJson& event) {
  std::string kind = Field(event, "event");
  std::string what;
  if (kind == "stage") {
    what = "stage " + run->stage;
  } else if (kind == "progress") {
    // Progress comes a few times a second per adapter; off a terminal every
    // tenth of the way is shown, and the end.
    int percent = Percent(*run);
    // A line is printed only when the percent enters a tenth other than the last one printed, so
    // at most one line appears per tenth. An unknown total prints nothing.
    if (percent < 0 || percent / 10 == run->lastShownTenth) return;
    run->lastShownTenth = percent / 10;
    what = run->stage + " " + std::to_string(percent) + "%";
  } else if (kind == "message") {
    what = "message \"" + Field(event, "text") + "\"";
  } else if (kind == "result") {
    what = "result " + Field(event, "outcome");
    std::string message = Field(event, "message");
    if (!message.empty()) what += ": " + message;
  } else {
    return;
  }
  std::printf("%8.1f %-15s %s\n", FleetClock(), run->entry.device.c_str(), what.c_str());
  std::fflush(stdout);
}

void PrintSummary(const std::vector<AdapterRun>& runs, double seconds) {
  Counts counts = CountRuns(runs);
  std::printf("\nADAPTER          OUTCOME               TIME  BEFORE -> AFTER        MESSAGE\n");
  for (const AdapterRun& run : runs) {
    std::string versions = SoftwareVersion(run.result, "before");
    std::string after = SoftwareVersion(run.result, "after");
    // The column shows "before -> after" only when the after version is known, else just the
    // before version.
    if (!after.empty()) versions += " -> " + after;
    std::printf("%-15s  %-19s  %5s  %-21s  %s\n", run.entry.device.c_str(), OutcomeOf(run).c_str(),
                run.started > 0 ? Clock(run.ended - run.started).c_str() : "", versions.c_str(),
                Field(run.result, "message").c_str());
  }
  // Runs that never ended are counted in neither figure, so the two can add up to less than the
  // number of adapters.
  std::printf("%zu adapters in %s: %d upgraded or already current, %d not\n", runs.size(), Clock(seconds).c_str(),
              counts.good, counts.bad);
  std::fflush(stdout);
}

bool WriteFleetReport(const FleetSettings& settings, const std::vector<AdapterRun>& runs, double seconds,
                      int status) {
  FleetJson adapters = FleetJson::array();
  for (const AdapterRun& run : runs) {
    // The record is a copy of the result, so adding "line" leaves run.result as it was.
    FleetJson record = run.result;
    record["line"] = run.entry.line;
    adapters.push_back(record);
  }
  FleetJson report = {{"list", settings.listPath}, {"jobs", settings.jobs}, {"seconds", seconds},
                           {"status", status},          {"adapters", adapters}};
  std::string path = settings.reportDir + "/fleet.json";
  // The report is written to a .part file and then renamed over fleet.json. A reader sees either
  // the old report or the whole new one.
  std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::trunc);
    // Indented by two spaces with non-ASCII text kept as is. Invalid UTF-8 in a string is replaced
    // instead of making dump throw.
    out << report.dump(2, ' ', false, FleetJson::error_handler_t::replace) << "\n";
    // The flush comes before the check so that errors from buffered writes show in the stream's
    // state.
    out.flush();
    if (!out) {
      std::fprintf(stderr, "zemupgrade: cannot write %s\n", temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "zemupgrade: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}
