// The output of an unattended run. For a person: "zemupgrade DEVICE: ..." lines
// and, on a terminal, one progress line redrawn in place at most every 200 ms
// (cleared before the next ordinary line). For a program (--json): one JSON
// object per line, flushed, on standard output, as the contract between the
// unattended run and the fleet says: events "stage", "progress", "message",
// and last "result".
#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

namespace {

constexpr auto kJsonProgressPause = std::chrono::milliseconds(250);
constexpr auto kLineProgressPause = std::chrono::milliseconds(200);

std::mutex g_lock;
std::string g_device;
bool g_json = false;
int g_personFd = STDOUT_FILENO;  // standard error when the JSON stream has standard output
bool g_personIsTerminal = false;
bool g_closed = false;  // the result is out: nothing may follow it
bool g_progressShown = false;  // a progress line stands on the terminal
const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
std::chrono::steady_clock::time_point g_lastJsonProgress;
std::chrono::steady_clock::time_point g_lastLineProgress;
std::string g_progressStage;
unsigned long g_progressDone = 0;  // the last value of g_progressStage that went out

void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a reader gone away (SIGPIPE is ignored) costs output, not the upgrade
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

double Seconds() {
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
  return static_cast<double>(since.count()) / 1000.0;
}

// Lock held.
void Json(nlohmann::ordered_json event) {
  if (!g_json || g_closed) return;
  nlohmann::ordered_json line = {{"event", event["event"]}, {"time", Seconds()}, {"device", g_device}};
  for (auto& item : event.items()) {
    if (item.key() != "event") line[item.key()] = item.value();
  }
  // Texts from the adapter may hold any byte: replace what is not UTF-8.
  WriteAll(STDOUT_FILENO, line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

// Lock held. A line for the person, above any progress line.
void Person(const std::string& text) {
  if (g_closed) return;
  std::string out;
  if (g_progressShown) {
    out += "\r\033[K";
    g_progressShown = false;
  }
  out += "zemupgrade " + g_device + ": " + text + "\n";
  WriteAll(g_personFd, out);
}

nlohmann::ordered_json Fields(const DeviceFieldsRecord& fields) {
  if (!fields.read) return nullptr;
  return {{"product_name", fields.productName},
          {"software_version", fields.softwareVersion},
          {"hardware_version", fields.hardwareVersion},
          {"serial_number", fields.serialNumber},
          {"mac_address", fields.macAddress}};
}

double Millis(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

}  // namespace

void OpenOutput(const char* device, bool json) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_device = device;
  g_json = json;
  g_personFd = json ? STDERR_FILENO : STDOUT_FILENO;
  g_personIsTerminal = isatty(g_personFd) != 0;
}

double OutputSeconds() { return Seconds(); }

void OutputStage(const char* stage, const std::string& line) {
  std::lock_guard<std::mutex> hold(g_lock);
  Json({{"event", "stage"}, {"stage", stage}});
  Person(line);
}

void OutputProgress(const char* stage, unsigned long done, unsigned long total) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto now = std::chrono::steady_clock::now();
  bool final = done >= total;
  bool newStage = g_progressStage != stage;
  if (!newStage && done == g_progressDone && (final || done == 0)) return;  // said already
  g_progressStage = stage;
  if (final || newStage || now - g_lastJsonProgress >= kJsonProgressPause) {
    g_progressDone = done;
    g_lastJsonProgress = now;
    Json({{"event", "progress"}, {"stage", stage}, {"done", done}, {"total", total}});
  }
  if (!g_personIsTerminal || g_closed) return;  // plain lines only: the stages and the end say enough
  if (!final && !newStage && now - g_lastLineProgress < kLineProgressPause) return;
  g_lastLineProgress = now;
  const bool bytes = std::string(stage) == "upload";
  unsigned percent = total > 0 ? static_cast<unsigned>(done * 100 / total) : 0;
  char line[160];
  std::snprintf(line, sizeof line, "\r\033[Kzemupgrade %s: %s %lu/%lu %s (%u %%)", g_device.c_str(), stage, done,
                total, bytes ? "bytes" : "s", percent);
  WriteAll(g_personFd, line);
  g_progressShown = true;
}

void OutputMessage(const std::string& text, const std::string& title) {
  std::lock_guard<std::mutex> hold(g_lock);
  Json({{"event", "message"}, {"text", text}, {"title", title}});
  // A box's text may run over lines; the person reads it on one.
  std::string flat;
  for (char c : text) {
    if (c == '\r') continue;
    flat += c == '\n' ? ' ' : c;
  }
  Person("[" + title + "] " + flat);
}

void OutputResult(const RunResultRecord& result) {
  std::lock_guard<std::mutex> hold(g_lock);
  nlohmann::ordered_json seconds = nlohmann::ordered_json::object();
  for (const auto& stage : result.seconds) seconds[stage.first] = Millis(stage.second);
  Json({{"event", "result"},
        {"local", result.local.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(result.local)},
        {"image_version", result.imageVersion},
        {"before", Fields(result.before)},
        {"after", Fields(result.after)},
        {"outcome", result.outcome},
        {"message", result.hasMessage ? nlohmann::ordered_json(result.message) : nlohmann::ordered_json(nullptr)},
        {"seconds", seconds},
        {"status", result.status}});
  char tail[96];
  std::snprintf(tail, sizeof tail, " (status %d, %.1f s)", result.status, Seconds());
  std::string line = result.outcome;
  if (result.outcome == "upgraded") line += " to " + result.after.softwareVersion;
  if (result.outcome == "already current") line += ": " + result.before.softwareVersion + ", nothing sent";
  if (result.hasMessage && result.outcome != "already current") line += ": " + result.message;
  Person(line + tail);
  g_closed = true;
}
