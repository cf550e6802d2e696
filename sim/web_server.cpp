// The adapter's web server: one request per connection, answered and closed;
// the status page, the upgrade command, and the digest check of every request
// to a protected page.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "sim.h"

// The listeners, the open connections and a record of every request. Connections refer to their
// records by index into requests.
WebRecord Web;

namespace {

// A head longer than this with no empty line yet is answered with 400.
const size_t kMaxHead = 16384;
// A padded status page is made exactly this many bytes long.
const size_t kBigPage = 200000;

// The digest check's state: what the challenge offers, the current nonce, the
// requests made under each nonce, and every nonce ever issued.
DigestConfig g_digest;
std::string g_nonce;
// For each nonce, the last nc accepted; the next request under it must carry one more.
std::map<std::string, uint32_t> g_ncSeen;
// Lets a stale nonce be told apart from one never issued.
std::set<std::string> g_issued;
// The stale-once policy refuses only one request in the whole run.
bool g_staleOnceDone = false;

// The extra header line of a 401: the challenge built from the digest configuration and the
// current nonce, flagged stale on request.
std::string Challenge(bool stale) { return ChallengeLine(g_digest, g_nonce, stale); }

std::string StatusPage(unsigned target) {
  const Options& o = Sim.options;
  // target is a single bit, kTargetStatus or kTargetVerify, tested against the option masks, so
  // the pages before and after the restart can be given different faults. The page after the
  // restart shows Restart.versionServed.
  bool after = (target == kTargetVerify);
  const std::string& version = after ? Restart.versionServed : o.versionBefore;
  std::string body = "<html><head><title>ZEM Advanced Status</title></head>\r\n<body>\r\n<h1>Advanced Status</h1>\r\n";
  if (o.noLabels & target) {
    body += "<p>Status information is not available.</p>\r\n";
  } else {
    body += "<table>\r\n";
    const std::pair<const char*, const std::string*> rows[] = {
        {"Product Name:", &o.productName},         {"MAC Address:", &o.mac},      {"Software Version:", &version},
        {"Hardware Version:", &o.hardwareVersion}, {"Serial Number:", &o.serial},
    };
    for (const auto& r : rows) body += std::string("<tr><td>") + r.first + "</td><td>" + *r.second + "</td></tr>\r\n";
    body += "</table>\r\n";
  }
  if (o.bigPage & target) {
    const std::string tail = "</body></html>\r\n";
    body += "<!--";
    // The fill makes the whole body exactly kBigPage bytes: what is already built (with "<!--"),
    // plus the fill, plus 3 for "-->", plus the 16-byte tail. For example, a 600-byte body gets
    // 200000-600-16-3 = 199381 bytes of fill. A body already too long gets none.
    size_t fill = kBigPage > body.size() + tail.size() + 3 ? kBigPage - body.size() - tail.size() - 3 : 0;
    for (size_t i = 0; i < fill; ++i) body.push_back(i % 64 == 63 ? '\n' : 'x');
    body += "-->" + tail;
  } else {
    body += "</body></html>\r\n";
  }
  return body;
}

// This builds the whole answer but sends nothing; OnWritable sends it from writeAt on. Target 0,
// used for 400 and 404, matches no option mask, so none of these faults apply to those answers.
void Respond(Conn& c, RequestRecord& r, int status, const std::string& extraHead, const std::string& body,
             unsigned target) {
  const Options& o = Sim.options;
  const char* reason = status == 200   ? "OK"
                       : status == 401 ? "Unauthorized"
                       : status == 404 ? "Not Found"
                       : status == 400 ? "Bad Request"
                                       : "Service Unavailable";
  // The HTTP/1.0 status line is used only for 200 answers whose target has the http10 bit.
  bool http10 = status == 200 && (o.http10 & target);
  char line[128];
  std::snprintf(line, sizeof line, "%s %d %s\r\n", http10 ? "HTTP/1.0" : "HTTP/1.1", status, reason);
  std::string head = line;
  head += "Server: zem-sim\r\n";
  // extraHead is a single header line given without its CRLF, such as the challenge.
  if (!extraHead.empty()) head += extraHead + "\r\n";
  head += "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  r.status = status;
  c.out = head + body;
  c.sent = 0;
  c.writeAt = Now() + o.answerDelayMs / 1000.0;
  r.bytesPlanned = c.out.size();
  c.neverClose = (o.neverClose & target) != 0;
  // The connection closes with nothing sent and status 0. A status read after the restart is still
  // marked as a verify read, so FinishConn sets verifyServed for it.
  if (o.closeWithoutAnswer & target) {
    r.status = 0;
    if (target == kTargetVerify) c.isVerify = true;
    c.out.clear();
    FinishConn(c, "closed-without-answer");
    return;
  }
  c.state = Conn::Writing;
}

// A request that never got as far as its head: recorded all the same.
RequestRecord& NoteUnread(Conn& c, double now, const char* verdict, const std::string& detail) {
  RequestRecord r;
  r.t = now - Sim.start;
  r.phase = PhaseName(Sim.phase);
  r.peer = c.peer;
  r.address = c.address;
  r.verdict = verdict;
  r.detail = detail;
  Web.requests.push_back(r);
  // The record is kept by index, because later push_backs may move the vector; the returned
  // reference is valid only until the next one.
  c.record = int(Web.requests.size() - 1);
  return Web.requests.back();
}

void OnWritable(Conn& c) {
  // Writes until all is out or the socket would block; the next POLLOUT resumes it. MSG_NOSIGNAL
  // makes a closed peer give an error instead of SIGPIPE.
  if (Now() < c.writeAt) return;
  while (c.sent < c.out.size()) {
    ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      FinishConn(c, "peer-closed-early");
      return;
    }
    c.sent += size_t(n);
  }
  if (c.record >= 0) Web.requests[size_t(c.record)].bytesSent = c.sent;
  // The answer is out: the fetch may begin.
  if (c.startsTransfer) ScheduleTransfer();
  // Cleared so that FinishConn does not schedule the fetch a second time.
  c.startsTransfer = false;
  if (c.neverClose) {
    c.state = Conn::Open;
    if (c.record >= 0) Web.requests[size_t(c.record)].answer = "never-closed";
    Log("answer to %s sent; keeping the connection open", c.peer.c_str());
    return;
  }
  // Close our side and wait for the peer's close, so that nothing still
  // on its way to us turns our close into a reset.
  shutdown(c.fd, SHUT_WR);
  c.state = Conn::Draining;
  // If the peer has not closed within 2 s, ConnectionTimers closes the connection.
  c.deadline = Now() + 2.0;
}

// The digest check of a request to a protected page. True when it may be
// served; otherwise the 401 has been sent.
bool Authorized(Conn& c, RequestRecord& rec, const RequestHead& h, unsigned target) {
  const Options& o = Sim.options;
  if (!h.hasAuthorization) {
    rec.verdict = "challenge";
    rec.nonce = g_nonce;
    Respond(c, rec, 401, Challenge(false), "<html><body>401 Unauthorized</body></html>\r\n", target);
    return false;
  }
  // For example, after nc 2 has been accepted under the current nonce, the next request must carry
  // 3. The count advances whenever CheckAuthorization finds the nonce current, even for a request
  // refused for another reason.
  uint32_t expectedNc = g_ncSeen[g_nonce] + 1;
  AuthCheck chk = CheckAuthorization(g_digest, h.authorization, g_nonce, h.path, expectedNc);
  if (chk.nonceCurrent) g_ncSeen[g_nonce] = expectedNc;
  bool stale = false;
  // The first correct request is refused as stale, under a nonce just made, once per run.
  if (chk.verdict == AuthVerdict::Accepted && o.noncePolicy == NoncePolicy::StaleOnce && !g_staleOnceDone) {
    g_staleOnceDone = true;
    NewNonce();
    rec.verdict = "stale-once";
    rec.detail = "first authorised request: new nonce";
    stale = true;
  } else if (chk.verdict != AuthVerdict::Accepted) {
    rec.verdict = AuthVerdictName(chk.verdict);
    rec.detail = chk.detail;
    if (chk.verdict == AuthVerdict::StaleNonce) {
      stale = true;
      if (!g_issued.count(chk.nonce)) rec.detail += " (never issued)";
    }
  }
  // A verdict set by this point means a refusal. rec.nonce is the nonce the new challenge carries,
  // which after stale-once is the new one.
  if (!rec.verdict.empty()) {
    rec.nonce = g_nonce;
    Respond(c, rec, 401, Challenge(stale), "<html><body>401 Unauthorized</body></html>\r\n", target);
    return false;
  }
  rec.verdict = "accepted";
  // The 200 answer carries no challenge, so under this policy the new nonce reaches the client
  // only in a later 401.
  if (o.noncePolicy == NoncePolicy::Every) NewNonce();
  return true;
}

// The upgrade command, authorised: the fetch begins once the answer is out,
// or at once with --hold-upgrade-answer (the answer follows the transfer).
void UpgradeCommand(Conn& c, RequestRecord& rec, const RequestHead& h, unsigned target) {
  uint32_t addr = 0;
  uint16_t port = 0;
  std::string file, why;
  // A target that does not parse into server, port and file is answered with 400, and the reason
  // goes into the record.
  if (!ParseUpgradeTarget(h.path, &addr, &port, &file, &why)) {
    rec.detail = why;
    rec.verdict += ", bad-upgrade-target";
    Respond(c, rec, 400, "", "<html><body>Bad upgrade target</body></html>\r\n", target);
    return;
  }
  // A second command, or one after the restart has begun, gets a 200 but changes nothing.
  if (Tftp.upgradeRequested || Sim.phase != Phase::Before) {
    rec.detail = "an upgrade was already requested; ignored";
    Respond(c, rec, 200, "", "<html><body>Upgrade already in progress</body></html>\r\n", target);
    return;
  }
  RequestTransfer(h.path, addr, port, file);
  if (Sim.options.forgetUpgradeCommand) {
    // No answer, ever: the fetch begins now, and the restart forgets the connection.
    c.state = Conn::Forgotten;
    rec.answer = "forgotten";
    Log("upgrade command from %s left unanswered", c.peer.c_str());
    ScheduleTransfer();
    return;
  }
  const std::string page = "<html><body>Firmware upgrade started.</body></html>\r\n";
  // The answer is built now and left Held until ReleaseHeldAnswers moves it to Writing.
  // close-without-answer is excluded because Respond would already have finished the connection.
  // writeAt dates from now, so by the release it has usually passed.
  if (Sim.options.holdUpgradeAnswer && !(Sim.options.closeWithoutAnswer & target)) {
    Respond(c, rec, 200, "", page, target);
    c.state = Conn::Held;
    c.wasHeld = true;
    rec.answer = "held";
    ScheduleTransfer();
    return;
  }
  // This is set before Respond, so that even when Respond closes the connection at once,
  // FinishConn still schedules the fetch.
  c.startsTransfer = true;
  Respond(c, rec, 200, "", page, target);
}

void HandleRequest(Conn& c) {
  // OnReadable calls this only once the empty line is in c.in, so end is never npos.
  size_t end = c.in.find("\r\n\r\n");
  std::string headText = c.in.substr(0, end + 4);
  RequestRecord r;
  r.t = Now() - Sim.start;
  r.phase = PhaseName(Sim.phase);
  r.peer = c.peer;
  r.address = c.address;
  RequestHead h;
  bool ok = ParseRequestHead(headText, &h);
  // A body or a second request after the head is recorded as a format problem but still answered.
  if (c.in.size() > end + 4) {
    if (h.formatProblem.empty()) h.formatProblem = "bytes after the empty line";
  }
  r.path = h.path;
  r.host = h.host;
  r.hasAuthorization = h.hasAuthorization;
  r.authorization = h.authorization;
  r.formatProblem = h.formatProblem;
  // The record exists before any answer, so Respond and FinishConn can reach it through c.record.
  Web.requests.push_back(r);
  c.record = int(Web.requests.size() - 1);
  RequestRecord& rec = Web.requests.back();
  Log("request %s from %s%s%s", h.path.c_str(), c.peer.c_str(), h.hasAuthorization ? " with Authorization" : "",
      h.formatProblem.empty() ? "" : (" [" + h.formatProblem + "]").c_str());

  if (!ok) {
    rec.verdict = "bad-request-line";
    Respond(c, rec, 400, "", "<html><body>Bad Request</body></html>\r\n", 0);
    return;
  }

  unsigned target = 0;
  // The status page must match exactly; the upgrade command is matched by its 15-character prefix,
  // query included.
  bool isStatus = h.path == "/admin/advanced";
  bool isUpgrade = h.path.compare(0, 15, "/admin/upgrade?") == 0;
  // A status read after the restart has its own target, so it can carry its own faults and the new
  // version.
  if (isStatus) target = Sim.phase == Phase::After ? unsigned(kTargetVerify) : unsigned(kTargetStatus);
  if (isUpgrade) target = kTargetUpgrade;
  if (!isStatus && !isUpgrade) {
    rec.verdict = "not-found";
    Respond(c, rec, 404, "", "<html><body>Not Found</body></html>\r\n", 0);
    return;
  }

  if (Sim.options.auth) {
    if (!Authorized(c, rec, h, target)) return;
  } else {
    rec.verdict = "open";
  }

  if (isStatus) {
    if (target == kTargetVerify) c.isVerify = true;
    Respond(c, rec, 200, "", StatusPage(target), target);
    return;
  }
  UpgradeCommand(c, rec, h, target);
}

void OnReadable(Conn& c) {
  char buf[4096];
  ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // The head builds up across reads. A close or an error before the empty line is recorded as an
  // incomplete request.
  if (c.state == Conn::Reading) {
    if (n <= 0) {
      NoteUnread(c, Now(), "incomplete-request", "peer closed after " + std::to_string(c.in.size()) + " bytes");
      FinishConn(c, "peer-closed");
      return;
    }
    c.in.append(buf, size_t(n));
    if (c.in.find("\r\n\r\n") != std::string::npos) {
      HandleRequest(c);
    } else if (c.in.size() > kMaxHead) {
      RequestRecord& r = NoteUnread(c, Now(), "head-too-long", "");
      Respond(c, r, 400, "", "<html><body>Bad Request</body></html>\r\n", 0);
    }
    return;
  }
  // Writing, Held, Draining, Open: only the peer's end matters.
  if (n <= 0) {
    if (c.state == Conn::Writing || c.state == Conn::Held)
      FinishConn(c, "peer-closed-early");
    else
      FinishConn(c, c.state == Conn::Open ? "never-closed" : "closed");
  }
}

}  // namespace

void SetUpDigest() {
  const Options& o = Sim.options;
  g_digest.user = o.user;
  g_digest.password = o.password;
  g_digest.realm = o.realm;
  g_digest.qop = o.qop;
  g_digest.algorithm = o.algorithm;
  g_digest.opaque = o.opaque;
  // The strict format check is on unless --lenient-auth-format is given.
  g_digest.strictFormat = !o.lenientAuthFormat;
  // A fixed nonce from the options is used as given and counts as issued; otherwise a random one
  // is made.
  if (!o.nonce.empty()) {
    g_nonce = o.nonce;
    g_issued.insert(g_nonce);
  } else {
    NewNonce();
  }
}

void NewNonce() {
  char buf[40];
  // Two 64-bit draws from the seeded generator, which the faults also draw from, give 32 hex
  // digits. The same seed gives the same nonces only if all draws happen in the same order.
  std::snprintf(buf, sizeof buf, "%016llx%016llx", (unsigned long long)Sim.random(), (unsigned long long)Sim.random());
  g_nonce = buf;
  g_issued.insert(g_nonce);
  Log("new nonce %s", g_nonce.c_str());
}

bool OpenListener() {
  const Options& o = Sim.options;
  // One listener on --address, and a second on the TFTP client address when it differs. A failure
  // on either closes every listener opened so far.
  std::vector<uint32_t> addresses{o.address};
  if (o.TftpClientAddress() != o.address) addresses.push_back(o.TftpClientAddress());
  for (uint32_t address : addresses) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // SO_REUSEADDR lets a new run bind the port while connections of an earlier one are still in
    // TIME_WAIT.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = SockAddr(address, o.port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0 ||
        !SetNonBlocking(fd)) {
      std::fprintf(stderr, "zem-sim: cannot listen on %s: %s\n", Endpoint(address, o.port).c_str(),
                   std::strerror(errno));
      if (fd >= 0) close(fd);
      CloseListener();
      return false;
    }
    Web.listenFds.push_back(fd);
  }
  return true;
}

void CloseListener() {
  for (int fd : Web.listenFds) close(fd);
  Web.listenFds.clear();
}

void Accept(int listenFd) {
  while (true) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    // Accepts until accept fails, which on the non-blocking listener means none are left waiting.
    int fd = accept(listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    if (fd < 0) return;
    std::string peer = Endpoint(ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port));
    sockaddr_in own;
    socklen_t ownLength = sizeof own;
    // getsockname tells which of the adapter's addresses this connection reached.
    getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength);
    std::string address = DottedQuad(ntohl(own.sin_addr.s_addr));
    // While restarting, connections are closed at once with nothing read and only counted.
    if (Sim.phase == Phase::Restarting) {
      ++Restart.silentConnections;
      Log("restarting: closing connection from %s unanswered", peer.c_str());
      close(fd);
      continue;
    }
    SetNonBlocking(fd);
    Conn c;
    c.fd = fd;
    c.peer = peer;
    c.address = address;
    // The head must arrive within --http-timeout-ms of the accept.
    c.deadline = Now() + Sim.options.httpTimeoutMs / 1000.0;
    Web.conns.push_back(c);
    Log("connection from %s to %s", peer.c_str(), address.c_str());
  }
}

void FinishConn(Conn& c, const std::string& how) {
  if (c.record >= 0) {
    RequestRecord& r = Web.requests[size_t(c.record)];
    // The answer is classified in order: never closed, forgotten, sent whole (held or not), and
    // only then the reason the caller gives. An empty answer never counts as sent whole.
    bool whole = !c.out.empty() && c.sent == c.out.size();
    if (c.state == Conn::Open)
      r.answer = "never-closed";
    else if (c.state == Conn::Forgotten)
      r.answer = "forgotten";
    else if (whole)
      r.answer = c.wasHeld ? "sent-after-transfer" : "answered";
    else
      r.answer = how;
    r.bytesSent = c.sent;
  }
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  // The connection is only marked dead; DropDeadConnections removes it later, so the indices
  // pairing connections with poll entries stay valid during a pass.
  c.dead = true;
  Log("connection from %s ends: %s", c.peer.c_str(), how.c_str());
  if (c.startsTransfer) ScheduleTransfer();
  // The first verify connection to end sets verifyServed. With --exit-after-verify, that also ends
  // the run.
  if (c.isVerify && !Restart.verifyServed) {
    Restart.verifyServed = true;
    if (Sim.options.exitAfterVerify) {
      Sim.done = true;
      Sim.endReason = "verified";
    }
  }
}

void FinishAllConnections(const std::string& how) {
  // Forgotten connections are left open here; CloseConnectionsAtEnd closes them too.
  for (Conn& c : Web.conns)
    if (!c.dead && c.state != Conn::Forgotten) FinishConn(c, how);
}

void CloseConnectionsAtEnd() {
  for (Conn& c : Web.conns)
    if (!c.dead) FinishConn(c, c.state == Conn::Open ? "never-closed" : "closed-at-end");
}

void DropDeadConnections() {
  // Must not run between AddConnections and HandleConnections, because the two pair connections
  // with poll entries by position.
  Web.conns.erase(std::remove_if(Web.conns.begin(), Web.conns.end(), [](const Conn& c) { return c.dead; }),
                  Web.conns.end());
}

bool ReleaseHeldAnswers() {
  bool held = false;
  for (Conn& c : Web.conns) {
    if (!c.dead && c.state == Conn::Held) {
      // The answer goes out through the normal write path; its writeAt was set when it was built.
      c.state = Conn::Writing;
      held = true;
    }
  }
  return held;
}

bool AnswersPending() {
  for (const Conn& c : Web.conns)
    if (!c.dead && (c.state == Conn::Writing || c.state == Conn::Held)) return true;
  return false;
}

void ConnectionTimers(double now) {
  for (Conn& c : Web.conns) {
    if (c.dead) continue;
    // Only Reading and Draining have deadlines; a connection that is writing or held waits for as
    // long as it takes.
    if (c.state == Conn::Reading && now >= c.deadline) {
      NoteUnread(c, now, "request-timeout", std::to_string(c.in.size()) + " bytes of the head arrived");
      FinishConn(c, "timeout");
    } else if (c.state == Conn::Draining && now >= c.deadline) {
      FinishConn(c, "closed");
    }
  }
}

void ConsiderConnectionDeadlines(double* next) {
  for (const Conn& c : Web.conns) {
    // The delay before the first byte is a deadline; once writing has begun, POLLOUT drives the
    // rest.
    if (c.state == Conn::Reading || c.state == Conn::Draining)
      *next = std::min(*next, c.deadline);
    else if (c.state == Conn::Writing && c.sent == 0)
      *next = std::min(*next, c.writeAt);
  }
}

void AddConnections(std::vector<pollfd>* fds, double now) {
  for (const Conn& c : Web.conns) {
    // One entry per connection, in order, dead ones included, so fds[first+i] is Web.conns[i]. The
    // -1 of a dead connection makes poll skip it.
    short ev = c.state == Conn::Forgotten ? 0 : POLLIN;
    // POLLOUT is asked for only once writeAt has come; otherwise a writable socket would wake poll
    // at once, over and over.
    if (c.state == Conn::Writing && c.writeAt <= now) ev = POLLIN | POLLOUT;
    fds->push_back({c.fd, ev, 0});
  }
}

void SendDueAnswers(double now) {
  for (Conn& c : Web.conns)
    if (!c.dead && c.state == Conn::Writing && c.sent == 0 && c.writeAt > now && Now() >= c.writeAt) OnWritable(c);
}

void HandleConnections(const std::vector<pollfd>& fds, size_t first) {
  // The connection list may grow in Accept; only the polled ones are looked at.
  for (size_t i = 0; i + first < fds.size() && i < Web.conns.size(); ++i) {
    Conn& c = Web.conns[i];
    short re = fds[first + i].revents;
    if (c.dead || re == 0 || c.state == Conn::Forgotten) continue;
    // Writing comes before reading, so an answer can go out even when the same wakeup also reports
    // the peer's end.
    if (c.state == Conn::Writing && (re & POLLOUT)) OnWritable(c);
    if (!c.dead && (re & (POLLIN | POLLHUP | POLLERR))) {
      // A connection still writing is not ended by a hang-up with no data; only an error ends it.
      if (c.state == Conn::Writing && !(re & POLLIN)) {
        if (re & POLLERR) FinishConn(c, "peer-closed-early");
        continue;
      }
      OnReadable(c);
    }
    // Covers an answer created during this pass, such as one that OnReadable just built.
    // OnWritable returns at once if its writeAt has not come.
    if (!c.dead && c.state == Conn::Writing && !c.out.empty() && c.sent == 0) OnWritable(c);
  }
}
