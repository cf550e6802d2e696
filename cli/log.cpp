// The trace log. Each trace point becomes one entry:
//   2026-12-13T01:16:47.123Z +12.345 TEXT
// the wall clock in UTC and the seconds since the log began, both to the
// millisecond, then the text as the trace point passed it. A text that spans
// lines (a whole HTTP request, say) keeps its lines; an entry always ends with
// a line break. Entries are written whole with one write each, from any
// thread, so that an end of the process from any thread loses none.
#include "cli/log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/text.h"
#include "common/trace.h"

namespace {

int g_file = -1;
std::mutex g_writing;
std::chrono::steady_clock::time_point g_began;

void WriteAll(const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(g_file, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk costs log entries, never the upgrade
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void LogTracePoint(const char* text, std::size_t length) {
  timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  tm utc;
  gmtime_r(&wall.tv_sec, &utc);
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_began);
  long long ms = static_cast<long long>(since.count());
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ +%lld.%03lld ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(wall.tv_nsec / 1000000), ms / 1000, ms % 1000);
  std::string entry(stamp);
  entry.append(text, length);
  if (entry.empty() || entry.back() != '\n') entry += '\n';
  std::lock_guard<std::mutex> hold(g_writing);
  WriteAll(entry.data(), entry.size());
}

}  // namespace

bool StartTraceLog(const char* path, char* error, std::size_t errorSize) {
  g_file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (g_file < 0) {
    std::snprintf(error, errorSize, "cannot write the log %s: %s", path, std::strerror(errno));
    return false;
  }
  g_began = std::chrono::steady_clock::now();
  SetTraceSink(LogTracePoint);
  return true;
}
