// zem-sim: a simulated ZEM telephone adapter (see sim.h for its parts).
//
// One thread, one poll loop: each pass runs the timers of the restart, the
// connections and the transfer, waits for the next deadline or socket, and
// hands what arrived to its part. Everything the adapter saw and did goes
// into the JSON report written at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim.h"

// The state shared by every part: options, start time, random generator, expected image, phase,
// done flag and the reason for ending.
SimRecord Sim;

namespace {

// The signal handler writes a byte into this pipe. Its read end is always first in the poll set,
// so a signal wakes poll at once instead of after its timeout.
int g_signalPipe[2] = {-1, -1};
// The number of the last signal caught, 0 while there has been none. Run checks it after every
// poll.
volatile sig_atomic_t g_signal = 0;

// The handler only stores to a sig_atomic_t and calls write, both allowed in a signal handler. The
// result of write is ignored, since a full pipe already holds a wake-up byte.
void OnSignal(int sig) {
  g_signal = sig;
  unsigned char b = 1;
  ssize_t r = write(g_signalPipe[1], &b, 1);
  (void)r;
}

// Order matters here. The start time is taken first, so Log and --max-seconds count from it. The
// seed is fixed before anything random happens. The expected image is read before versionAfter,
// which may come from its header. Any failure makes Run return kExitUsage.
bool Setup() {
  Options& o = Sim.options;
  Sim.start = Now();
  // Two runs started in the same second still differ because the pid is mixed into the top 32
  // bits. The report records the seed, so --seed can repeat a run.
  if (!o.haveSeed) o.seed = uint64_t(time(nullptr)) ^ (uint64_t(getpid()) << 32);
  Sim.random.seed(o.seed);

  if (!o.expectImage.empty()) {
    std::ifstream f(o.expectImage, std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "zem-sim: cannot read %s\n", o.expectImage.c_str());
      return false;
    }
    Sim.expected.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    Sim.haveExpected = true;
  }
  Sim.versionAfter = o.versionAfter;
  // Precedence: --version-after, else the version found in the expected image, else "2.0.0". An
  // empty result from ImageVersion falls through to "2.0.0".
  if (Sim.versionAfter.empty() && Sim.haveExpected) Sim.versionAfter = ImageVersion(Sim.expected);
  if (Sim.versionAfter.empty()) Sim.versionAfter = "2.0.0";

  SetUpDigest();

  if (pipe(g_signalPipe) != 0) return false;
  // Both ends are non-blocking, so the handler never blocks on a full pipe.
  SetNonBlocking(g_signalPipe[0]);
  SetNonBlocking(g_signalPipe[1]);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // With SIGPIPE ignored, writing to a connection the peer has closed returns an error instead of
  // killing the process.
  signal(SIGPIPE, SIG_IGN);

  if (!OpenListener()) return false;
  Log("web server on %s", Endpoint(o.address, o.port).c_str());
  if (o.TftpClientAddress() != o.address) Log("and on %s", Endpoint(o.TftpClientAddress(), o.port).c_str());
  return true;
}

// Reaching --max-seconds sets done, but the part timers still run in this pass. Run tests done
// right after this call.
void Timers(double now) {
  if (Sim.options.maxSeconds > 0 && now - Sim.start >= Sim.options.maxSeconds) {
    Sim.done = true;
    Sim.endReason = "max-seconds";
  }
  RestartTimers(now);
  ConnectionTimers(now);
  TransferTimers(now);
}

// The moment the loop must look again, at most a second from now.
double NextDeadline(double now) {
  // The loop wakes at least once a second, even when no part has a deadline.
  double next = now + 1.0;
  // Example: start 100, limit 30, now 129.6 gives next 130 instead of 130.6.
  if (Sim.options.maxSeconds > 0) next = std::min(next, Sim.start + Sim.options.maxSeconds);
  ConsiderRestartDeadlines(now, &next);
  ConsiderConnectionDeadlines(&next);
  ConsiderTransferDeadlines(&next);
  return next;
}

// The poll set is rebuilt on every pass, because sockets come and go, for instance when the
// restart closes the listener. Layout: the signal pipe at 0, then the listeners, the UDP socket,
// the stray socket, and the connections from connBase.
int Run() {
  if (!Setup()) return kExitUsage;
  while (!Sim.done) {
    double now = Now();
    Timers(now);
    if (Sim.done) break;
    DropDeadConnections();
    double next = NextDeadline(now);

    std::vector<pollfd> fds;
    fds.push_back({g_signalPipe[0], POLLIN, 0});
    int udpIdx = -1, strayIdx = -1;
    size_t listenBase = fds.size();
    for (int fd : Web.listenFds) fds.push_back({fd, POLLIN, 0});
    if (Tftp.fd >= 0) {
      udpIdx = int(fds.size());
      fds.push_back({Tftp.fd, POLLIN, 0});
    }
    if (Tftp.strayFd >= 0) {
      strayIdx = int(fds.size());
      fds.push_back({Tftp.strayFd, POLLIN, 0});
    }
    size_t connBase = fds.size();
    AddConnections(&fds, now);
    // The extra millisecond stops truncation from waking the loop just before a deadline. For
    // example, 0.4 ms left gives 0 + 1 = 1 ms, and a past deadline gives 1 ms.
    int timeoutMs = int(std::max(0.0, (next - now) * 1000.0)) + 1;
    int rc = poll(fds.data(), nfds_t(fds.size()), timeoutMs);
    // EINTR means a signal arrived during poll, which is not an error; the signal test follows.
    if (rc < 0 && errno != EINTR) {
      Sim.endReason = std::string("poll failed: ") + std::strerror(errno);
      break;
    }
    // A signal ends the loop before any input is handled. The report is still written after the
    // loop.
    if (g_signal != 0) {
      Sim.endReason = g_signal == SIGINT ? "SIGINT" : "SIGTERM";
      break;
    }
    // This runs even when poll timed out (rc 0), so delayed answers go out on time without any
    // socket activity.
    SendDueAnswers(now);
    if (rc <= 0) continue;
    for (size_t i = 0; i < Web.listenFds.size(); ++i)
      if (fds[listenBase + i].revents & POLLIN) Accept(Web.listenFds[i]);
    // The descriptor is tested again before its handler is called, so OnDatagram runs only while
    // the socket is open.
    if (udpIdx >= 0 && (fds[size_t(udpIdx)].revents & POLLIN) && Tftp.fd >= 0) OnDatagram();
    if (strayIdx >= 0 && (fds[size_t(strayIdx)].revents & POLLIN) && Tftp.strayFd >= 0) OnStrayDatagram();
    HandleConnections(fds, connBase);
  }
  CloseConnectionsAtEnd();
  // Ending with done set and no reason given counts as "verified".
  if (Sim.endReason.empty()) Sim.endReason = "verified";
  WriteReport();
  int status = ExitStatus();
  std::fprintf(stderr, "zem-sim: %s (%zu bytes), end: %s, exit status %d\n", ReportVerdict().c_str(), Tftp.image.size(),
               Sim.endReason.c_str(), status);
  return status;
}

}  // namespace

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Before: return "before";
    case Phase::Restarting: return "restarting";
    case Phase::After: return "after";
  }
  return "?";
}

// The monotonic clock is not moved by changes to the wall clock. Every deadline in the simulator
// is in seconds on this clock.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Silent unless --verbose is given. vsnprintf cuts longer text to 1023 characters. The stamp is
// seconds since Setup.
void Log(const char* fmt, ...) {
  if (!Sim.options.verbose) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "zem-sim %8.3f %s\n", Now() - Sim.start, buf);
}

bool SetNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL, 0);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// addr and port are in host byte order and are converted here.
sockaddr_in SockAddr(uint32_t addr, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  return sa;
}

std::string Endpoint(uint32_t addr, uint16_t port) { return DottedQuad(addr) + ":" + std::to_string(port); }

int main(int argc, char** argv) {
  std::string error;
  // --help prints to standard output and exits 0. Bad options exit with kExitUsage.
  switch (ParseOptions(argc, argv, &Sim.options, &error)) {
    case ParseResult::Help: std::fputs(HelpText().c_str(), stdout); return 0;
    case ParseResult::Error:
      std::fprintf(stderr, "zem-sim: %s\nTry zem-sim --help.\n", error.c_str());
      return kExitUsage;
    case ParseResult::Ok: break;
  }
  return Run();
}
