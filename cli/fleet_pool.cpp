// The fleet: one unattended child process per adapter (this same program with
// --json), at most N at a time and at most 100 per local address, one poll
// loop over their standard output and error and the signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cli/fleet_run.h"
#include "common/text.h"
#include "ui/ui.h"

namespace {

// The table is redrawn this often; the loop wakes at least this often.
constexpr int kRefreshMs = 250;
constexpr std::size_t kLongestLine = 1 << 20;  // a child line longer than this is cut

int signalPipe[2] = {-1, -1};

void OnSignal(int number) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(number);
  if (write(signalPipe[1], &byte, 1) < 0) {
    // The pipe is full: enough signals are already waiting.
  }
  errno = saved;
}

bool CatchSignals() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (fd >= 0 && size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the log, not the upgrade
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

int OpenReportFile(const FleetSettings& settings, const std::string& device, const char* suffix) {
  if (settings.reportDir.empty()) return -1;
  std::string path = settings.reportDir + "/" + device + suffix;
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

std::vector<std::string> ChildArguments(const FleetSettings& settings, const FleetEntry& entry, const char* self) {
  std::vector<std::string> args = {self, "--device", entry.device, "--yes", "--json"};
  const std::string& local = entry.local.empty() ? settings.local : entry.local;
  const std::string& user = entry.user.empty() ? settings.user : entry.user;
  if (!local.empty()) args.insert(args.end(), {"--local", local});
  if (!user.empty()) args.insert(args.end(), {"--user", user});
  if (!entry.product.empty()) {
    args.insert(args.end(), {"--product", entry.product});
  } else if (settings.anyProduct) {
    args.push_back("--any-product");
  } else if (!settings.product.empty()) {
    args.insert(args.end(), {"--product", settings.product});
  }
  if (settings.force) args.push_back("--force");
  if (settings.timeoutSeconds > 0) args.insert(args.end(), {"--timeout", std::to_string(settings.timeoutSeconds)});
  if (!settings.expectVersion.empty()) args.insert(args.end(), {"--expect-version", settings.expectVersion});
  if (!settings.reportDir.empty()) args.insert(args.end(), {"--log", settings.reportDir + "/" + entry.device + ".log"});
  return args;
}

// Starts the child of one adapter in a process group of its own, so that the
// terminal's Ctrl-C reaches the fleet alone and the fleet decides what the
// children hear. The password travels in the environment (set by the caller).
bool StartChild(const FleetSettings& settings, AdapterRun* run, const char* self) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  std::vector<std::string> args = ChildArguments(settings, run->entry, self);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // Ignored signals stay ignored across exec: give the child the defaults.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    execv("/proc/self/exe", argv.data());
    const char text[] = "zemupgrade: cannot start the upgrade process for this adapter\n";
    if (write(2, text, sizeof text - 1) < 0) _exit(127);
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return false;
  }
  setpgid(pid, pid);  // also here: the fleet may signal the group before the child runs
  run->pid = pid;
  run->outFd = out[0];
  run->errFd = err[0];
  run->logFd = OpenReportFile(settings, run->entry.device, ".stderr");
  run->streamFd = OpenReportFile(settings, run->entry.device, ".jsonl");
  run->phase = AdapterPhase::kRunning;
  run->started = FleetClock();
  run->stage = "starting";
  return true;
}

// How the fleet shows its events on standard output.
enum class Display { kTable, kLines, kJson };

void TakeEvent(AdapterRun* run, const std::string& line, Display display) {
  FleetJson event = FleetJson::parse(line, nullptr, false);
  if (event.is_discarded() || !event.is_object()) return;
  if (display == Display::kJson) {
    // Each line carries its "device": the children's streams interleave whole lines.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  auto text = [&](const char* key) {
    auto field = event.find(key);
    return field != event.end() && field->is_string() ? field->get<std::string>() : std::string();
  };
  auto number = [&](const char* key) {
    auto field = event.find(key);
    return field != event.end() && field->is_number() ? field->get<long long>() : 0LL;
  };
  std::string kind = text("event");
  if (kind == "stage") {
    run->stage = text("stage");
    run->done = run->total = 0;
    run->lastShownTenth = -1;
  } else if (kind == "progress") {
    run->done = number("done");
    run->total = number("total");
  } else if (kind == "message") {
    run->lastMessage = text("text");
  } else if (kind == "result") {
    run->hasResult = true;
    run->result = event;
  }
  if (display == Display::kLines) PrintEventLine(run, event);
}

// Hands over every complete line that arrived on one of a child's pipes; false at its end.
bool DrainPipe(AdapterRun* run, bool isOut, Display display) {
  int& fd = isOut ? run->outFd : run->errFd;
  std::string& pending = isOut ? run->outPending : run->errPending;
  char buffer[65536];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  bool ended = n <= 0;
  if (!ended) {
    WriteAll(isOut ? run->streamFd : run->logFd, buffer, static_cast<std::size_t>(n));
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t start = 0;
  for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
    std::string line = pending.substr(start, newline - start);
    if (isOut) {
      TakeEvent(run, line, display);
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      run->lastErrLine = line;
    }
  }
  pending.erase(0, start);
  if (pending.size() > kLongestLine) pending.clear();
  if (ended) {
    if (!pending.empty() && isOut) TakeEvent(run, pending, display);
    if (!pending.empty() && !isOut) run->lastErrLine = pending;
    pending.clear();
    close(fd);
    fd = -1;
  }
  return !ended;
}

// The record of a child that ended without a result line.
FleetJson LostResult(const AdapterRun& run, int waitStatus) {
  std::string how = WIFEXITED(waitStatus) ? "with status " + std::to_string(WEXITSTATUS(waitStatus))
                                          : std::string("by signal ") + strsignal(WTERMSIG(waitStatus));
  std::string message = "the upgrade process of " + run.entry.device + " ended " + how + " without a result";
  if (!run.lastErrLine.empty()) message += ": " + run.lastErrLine;
  FleetJson record = {{"event", "result"},
                           {"time", run.ended - run.started},
                           {"device", run.entry.device},
                           {"local", run.entry.local.empty() ? FleetJson() : FleetJson(run.entry.local)},
                           {"image_version", nullptr},
                           {"before", nullptr},
                           {"after", nullptr},
                           {"outcome", "failed"},
                           {"message", message},
                           {"seconds", FleetJson::object()},
                           {"status", WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus)}};
  return record;
}

void EndRun(AdapterRun* run, int waitStatus, Display display) {
  run->phase = AdapterPhase::kEnded;
  run->ended = FleetClock();
  if (!run->hasResult) {
    run->result = LostResult(*run, waitStatus);
    run->hasResult = true;
    if (display == Display::kLines) PrintEventLine(run, run->result);
    if (display == Display::kJson) std::printf("%s\n", run->result.dump(-1, ' ', false, FleetJson::error_handler_t::replace).c_str());
  }
  for (int* fd : {&run->logFd, &run->streamFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void NotStarted(AdapterRun* run) {
  run->phase = AdapterPhase::kEnded;
  run->hasResult = true;
  run->stage = "-";
  run->result = {{"event", "result"},      {"time", 0},          {"device", run->entry.device},
                 {"local", nullptr},       {"image_version", nullptr}, {"before", nullptr},
                 {"after", nullptr},       {"outcome", "not started"},
                 {"message", "the fleet was stopped before this adapter's turn; nothing was sent to it"},
                 {"seconds", FleetJson::object()}, {"status", nullptr}};
}


}  // namespace

// The local address an adapter fetches from, as one text however the list or
// the command line wrote it ("010.077.000.001" is 10.77.0.1), so that every
// run from one address counts against that address's TFTP ports.
std::string FleetLocalKey(const FleetSettings& settings, const FleetEntry& entry) {
  const std::string& given = entry.local.empty() ? settings.local : entry.local;
  std::uint32_t address = 0;
  if (ParseDottedQuad(given.c_str(), &address) != kQuadParsed) return given;
  char text[kDottedQuadSize];
  FormatDottedQuad(address, text);
  return text;
}

double FleetClock() {
  static timespec start = [] {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
  }();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

int RunFleetPool(const FleetSettings& settings, std::vector<AdapterRun>* runs, const char* self) {
  FleetClock();
  if (!CatchSignals()) {
    std::cerr << "zemupgrade: cannot set up the fleet's signal handling: " << std::strerror(errno) << "\n";
    return 1;
  }
  const Display display = settings.json                     ? Display::kJson
                          : isatty(STDOUT_FILENO) == 1 ? Display::kTable
                                                       : Display::kLines;
  const bool onTerminal = display == Display::kTable;
  std::map<std::string, int> runningPerLocal;
  std::size_t next = 0;
  int running = 0, interrupts = 0;
  double lastDraw = -1;
  for (;;) {
    // Start what may start, in list order; an adapter whose local address is
    // full waits, the ones behind it with another local address go ahead.
    for (std::size_t i = next; interrupts == 0 && i < runs->size() && running < settings.jobs; ++i) {
      AdapterRun& run = (*runs)[i];
      if (run.phase != AdapterPhase::kPending) continue;
      int& sameLocal = runningPerLocal[FleetLocalKey(settings, run.entry)];
      if (sameLocal >= kMostJobsPerLocalAddress) continue;
      if (!StartChild(settings, &run, self)) {
        std::cerr << "zemupgrade: cannot start the upgrade process of " << run.entry.device << ": "
                  << std::strerror(errno) << "; no further adapters are started\n";
        interrupts = 1;
        break;
      }
      ++sameLocal;
      ++running;
    }
    while (next < runs->size() && (*runs)[next].phase != AdapterPhase::kPending) ++next;
    if (running == 0 && (interrupts > 0 || next == runs->size())) break;

    std::vector<pollfd> fds = {{signalPipe[0], POLLIN, 0}};
    std::vector<std::pair<AdapterRun*, bool>> owners = {{nullptr, false}};
    for (AdapterRun& run : *runs) {
      if (run.outFd >= 0) {
        fds.push_back({run.outFd, POLLIN, 0});
        owners.push_back({&run, true});
      }
      if (run.errFd >= 0) {
        fds.push_back({run.errFd, POLLIN, 0});
        owners.push_back({&run, false});
      }
    }
    if (onTerminal && FleetClock() - lastDraw >= kRefreshMs / 1000.0) {
      DrawLiveTable(*runs, settings.jobs, interrupts > 0);
      lastDraw = FleetClock();
    }
    if (poll(fds.data(), fds.size(), kRefreshMs) < 0 && errno != EINTR) break;

    if (fds[0].revents & POLLIN) {
      unsigned char signals[16];
      ssize_t n = read(signalPipe[0], signals, sizeof signals);
      for (ssize_t k = 0; k < n; ++k) {
        // SIGTERM and SIGHUP cancel at once, as a second Ctrl-C would.
        interrupts = signals[k] == SIGINT ? interrupts + 1 : std::max(interrupts + 1, 2);
        int sent = interrupts == 2 ? SIGINT : interrupts > 2 ? SIGKILL : 0;
        if (interrupts == 1) {
          std::cerr << "\nzemupgrade: interrupted: no further adapters are started; the " << running
                    << " running go on to their end. Ctrl-C again cancels them.\n";
        } else if (sent != 0) {
          std::cerr << "\nzemupgrade: "
                    << (sent == SIGINT ? "cancelling the running upgrades (as Cancel would)"
                                       : "killing the running upgrade processes")
                    << "\n";
          for (AdapterRun& run : *runs) {
            if (run.phase == AdapterPhase::kRunning) kill(-run.pid, sent);
          }
        }
        ForgetLiveTable();
      }
    }
    for (std::size_t k = 1; k < fds.size(); ++k) {
      if (fds[k].revents != 0) DrainPipe(owners[k].first, owners[k].second, display);
    }
    // A child whose pipes are both closed is ending: collect it.
    for (AdapterRun& run : *runs) {
      if (run.phase != AdapterPhase::kRunning || run.outFd >= 0 || run.errFd >= 0) continue;
      int waitStatus = 0;
      if (waitpid(run.pid, &waitStatus, 0) != run.pid) continue;
      EndRun(&run, waitStatus, display);
      --running;
      --runningPerLocal[FleetLocalKey(settings, run.entry)];
    }
  }
  for (AdapterRun& run : *runs) {
    if (run.phase == AdapterPhase::kPending) NotStarted(&run);
  }
  if (onTerminal) DrawLiveTable(*runs, settings.jobs, interrupts > 0);
  return interrupts;
}
