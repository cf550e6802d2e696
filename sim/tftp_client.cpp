// The adapter's TFTP client: it fetches the image named by the upgrade command
// from the PC's server in lock step (read request, OACK, then DATA and ACK one
// block at a time) and checks that the server keeps to the rules. Its own
// faults are a wrong name first, no read request, and a client that stops;
// the faults of the packets on the way are in tftp_faults.cpp.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "sim.h"

// The one transfer of the run, shared with the faults, the web server and the restart. Its state
// goes from Idle through Scheduled and the lock step (WrongName, AwaitOack, AwaitData) to Stopped
// or Dally, and ends in Done.
TftpRecord Tftp;

namespace {

// Block numbers are 16 bits on the wire and are not allowed to wrap, so 65535 blocks of 512 bytes
// is the largest image. For example, a tsize of 33553920 needs 33553920/512+1 = 65536 blocks,
// because a trailing empty block follows, and so it is reported.
const uint32_t kMaxBlocks = 65535;

// The lock step's own state.
double g_at = 0;  // the start (Scheduled), the end of the WrongName wait, the end of the Dally
// When the read request or the last ACK goes out again if the server stays silent; Progress resets
// it.
double g_nextRetransmit = 0;
double g_lastProgress = 0;
// Resends left before TransferTimers gives the transfer up.
int g_retriesLeft = 0;
// TransferTimers resends a read request byte for byte. For an ACK it takes the block number from
// bytes 2 and 3 and goes through SendAck again, so the ACK faults also apply to resent ACKs.
std::vector<unsigned char> g_lastSent;  // the read request or the last ACK
bool g_lastSentIsAck = false;
// A block numbered below this one is an old copy.
uint32_t g_expectedBlock = 0;
// Each foreign endpoint is reported once, though every datagram from one is counted.
std::set<std::string> g_unknownSources;

// For example, an ackTimeoutMs of 500 gives 0.5 s, and with 3 retries the patience is 0.5 × 4 = 2
// s.
double AckTimeout() { return Sim.options.ackTimeoutMs / 1000.0; }
// How long a client that stopped acknowledging, or one that has the last block, stays.
double Patience() { return AckTimeout() * (Sim.options.ackRetries + 1); }

// Every read request counts here, the wrong-name one included; marking it as not an ACK makes
// retransmissions resend these exact bytes.
void SendRrq(const std::string& name) {
  g_lastSent = BuildRrq(name);
  g_lastSentIsAck = false;
  SendRaw(Tftp.fd, g_lastSent);
  ++Tftp.n.rrqSent;
  Log("RRQ %s to %s", name.c_str(), Endpoint(Tftp.server, Tftp.serverPort).c_str());
}

// Waiting for the server again: the retransmissions start over.
void Progress(double now) {
  // Called on the OACK, on each block taken and on the real read request after the wrong name, so
  // the full retry budget applies to each new wait.
  g_lastProgress = now;
  g_retriesLeft = Sim.options.ackRetries;
  g_nextRetransmit = now + AckTimeout();
}

// Runs from TransferTimers once the Scheduled time comes. If the socket cannot be opened,
// EndTransfer runs at once, so the restart still follows.
void StartTransfer() {
  const Options& o = Sim.options;
  Tftp.tried = true;
  Tftp.fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa = SockAddr(o.TftpClientAddress(), o.tftpPort);
  if (Tftp.fd < 0 || bind(Tftp.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || !SetNonBlocking(Tftp.fd)) {
    ProtocolError(std::string("cannot open the TFTP client socket: ") + std::strerror(errno));
    if (Tftp.fd >= 0) close(Tftp.fd);
    Tftp.fd = -1;
    EndTransfer("failed: no socket");
    return;
  }
  // The stray socket opens before the read request, so it is ready when the first block comes.
  if (o.stray > 0) OpenStrayPort();
  double now = Now();
  Progress(now);
  // With no read request the socket stays open and the state goes to Done without EndTransfer, so
  // Tftp.ended stays false and no restart is started from here.
  if (o.noRrq) {
    Tftp.tried = false;
    Tftp.state = TftpRecord::Done;
    Tftp.outcome = "no-rrq";
    Log("not sending a read request (--no-rrq)");
    return;
  }
  // Lowercase letters are uppercased; a name with none gets an "x", for example "fw.bin" becomes
  // "FW.BIN" and "FW1" becomes "FW1x". The real request follows one ACK timeout later from
  // TransferTimers.
  if (o.wrongNameFirst) {
    std::string wrong = Tftp.file;
    bool changed = false;
    for (char& ch : wrong) {
      if (ch >= 'a' && ch <= 'z') {
        ch = char(ch - 'a' + 'A');
        changed = true;
      }
    }
    if (!changed) wrong += "x";
    SendRrq(wrong);
    Tftp.state = TftpRecord::WrongName;
    g_at = now + AckTimeout();
    return;
  }
  SendRrq(Tftp.file);
  Tftp.state = TftpRecord::AwaitOack;
}

void SendAck(uint16_t block, bool retransmit) {
  std::vector<unsigned char> p = BuildAck(block);
  // g_lastSent is set before the faults, so an ACK that is dropped or delayed is still the one the
  // retransmit timer sends again.
  g_lastSent = p;
  g_lastSentIsAck = true;
  if (retransmit) ++Tftp.n.ackRetransmits;
  SendAckWithFaults(p, block);
}

void HandleOack(const std::vector<unsigned char>& p, double now) {
  // Only in AwaitOack does an OACK start the lock step. A bad one is answered with ERROR code 8
  // and ends the transfer.
  if (Tftp.state == TftpRecord::AwaitOack) {
    std::string why;
    uint64_t tsize = 0;
    if (!ParseOack(p.data(), p.size(), &tsize, &why)) {
      Tftp.oackProblem = why;
      ProtocolError("bad OACK: " + why);
      SendRaw(Tftp.fd, BuildError(8, "bad option acknowledgement"));
      ++Tftp.n.errorsSent;
      EndTransfer("failed: bad OACK");
      return;
    }
    Tftp.haveOack = true;
    Tftp.tsize = tsize;
    // A file whose size is a multiple of 512 needs one more empty block, hence the +1.
    if (tsize / 512 + 1 > kMaxBlocks) ProtocolError("tsize " + std::to_string(tsize) + " needs more than 65535 blocks");
    Log("OACK tsize %llu", (unsigned long long)tsize);
    Tftp.state = TftpRecord::AwaitData;
    g_expectedBlock = 1;
    Tftp.lastAcked = 0;
    Progress(now);
    SendAck(0, false);
  } else if (Tftp.state == TftpRecord::AwaitData && g_expectedBlock == 1) {
    ++Tftp.n.duplicateOack;
    SendAck(0, false);
  } else {
    ++Tftp.n.duplicateOack;  // a late copy; nothing to answer
  }
}

// The block the client waits for, in AwaitData: taken and acknowledged,
// unless a fault answers it otherwise.
void TakeBlock(const std::vector<unsigned char>& p, uint16_t block, size_t len, double now) {
  uint32_t stopAt = Sim.options.stopAt;
  // A stopAt of zero turns the stop fault off. From block stopAt on, nothing is stored or
  // acknowledged, and TransferTimers ends the transfer one patience after the last block taken.
  if (stopAt != 0 && block >= stopAt) {
    Log("DATA %u: no longer acknowledging (fault)", block);
    Tftp.state = TftpRecord::Stopped;
    return;
  }
  // A block answered by a fault is not stored and g_expectedBlock does not move, so the server's
  // resend of it is taken normally. Each of these faults refuses the same block only once.
  if (AnswerFromStrayPort(block) || AnswerWithError(block)) return;
  // The payload follows the 2-byte opcode and the 2-byte block number.
  Tftp.image.insert(Tftp.image.end(), p.begin() + 4, p.end());
  if (Tftp.haveOack && Tftp.image.size() > Tftp.tsize)
    ProtocolError("more data than tsize (" + std::to_string(Tftp.image.size()) + " bytes)");
  Tftp.lastAcked = block;
  ++g_expectedBlock;
  Progress(now);
  // A block shorter than 512 bytes, an empty one included, is the last.
  if (len < 512) {
    Tftp.complete = true;
    if (Tftp.image.size() != Tftp.tsize)
      ProtocolError("received " + std::to_string(Tftp.image.size()) + " bytes, tsize was " +
                    std::to_string(Tftp.tsize));
    // Stay a while to acknowledge a repeated final block. The restart
    // begins before the final ACK leaves, so that no status read can slip
    // in between.
    Tftp.state = TftpRecord::Dally;
    // Dally must be set before EndTransfer, which otherwise closes the socket that the ACK below
    // still needs.
    g_at = now + Patience();
    EndTransfer("complete");
  }
  // Every block taken is acknowledged, the final one included.
  SendAck(block, false);
}

void HandleData(const std::vector<unsigned char>& p, double now) {
  if (p.size() < 4) {
    ProtocolError("DATA packet of " + std::to_string(p.size()) + " bytes");
    return;
  }
  // The block number is big-endian in bytes 2 and 3.
  uint16_t block = uint16_t(p[2] << 8 | p[3]);
  size_t len = p.size() - 4;
  ++Tftp.n.dataReceived;
  if (Tftp.state == TftpRecord::AwaitOack) {
    ProtocolError("DATA block " + std::to_string(block) + " before an OACK");
    return;
  }
  if (len > 512) {
    ProtocolError("DATA block " + std::to_string(block) + " carries " + std::to_string(len) + " bytes");
    return;
  }
  // Only the last block acknowledged is acknowledged again. For example, with lastAcked 7, a copy
  // of block 7 draws ACK 7, while a copy of block 5 is only counted. Requiring lastAcked > 0
  // leaves block 0 out.
  bool repeat = Tftp.lastAcked > 0 && block == Tftp.lastAcked;
  // Blocks never wrap, so a lower number is an old copy, one that was
  // sent again or came late.
  bool old = block < g_expectedBlock;
  // A stopped client answers nothing; it counts copies of old blocks and of the block it stopped
  // at.
  if (Tftp.state == TftpRecord::Stopped) {
    if (old || block == Sim.options.stopAt) ++Tftp.n.duplicateData;
    return;
  }
  if (Tftp.state == TftpRecord::Dally) {
    if (old) {
      ++Tftp.n.duplicateData;
      if (repeat) SendAck(block, true);
    } else {
      ProtocolError("DATA block " + std::to_string(block) + " after the final block");
    }
    return;
  }
  // AwaitData
  if (g_expectedBlock <= kMaxBlocks && block == g_expectedBlock) {
    TakeBlock(p, block, len, now);
  } else if (old) {
    ++Tftp.n.duplicateData;
    if (repeat) SendAck(block, true);
  } else {
    ProtocolError("DATA block " + std::to_string(block) + ", expected " + std::to_string(g_expectedBlock));
  }
}

}  // namespace

void SendRaw(int fd, const std::vector<unsigned char>& p) {
  // Every packet goes to the server and port from the upgrade command, the stray socket's
  // included; only sends that succeed are counted.
  sockaddr_in sa = SockAddr(Tftp.server, Tftp.serverPort);
  if (sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) >= 0) ++Tftp.n.packetsSent;
}

void HandleDatagram(const std::vector<unsigned char>& p) {
  // Reached through the faults, which may deliver late. An empty datagram is dropped without a
  // report; one of a single byte is reported.
  if (Tftp.fd < 0 || p.size() < 2) {
    if (!p.empty()) ProtocolError("datagram of " + std::to_string(p.size()) + " bytes");
    return;
  }
  uint16_t op = uint16_t(p[0] << 8 | p[1]);
  double now = Now();
  if (op == kOack) {
    HandleOack(p, now);
    return;
  }
  if (op == kData) {
    HandleData(p, now);
    return;
  }
  if (op == kError) {
    std::string msg;
    // The error code is read only when 4 bytes are present. The message runs to its first NUL or
    // to the packet's end, so a message without a terminator is still read.
    uint16_t code = p.size() >= 4 ? uint16_t(p[2] << 8 | p[3]) : 0;
    if (p.size() > 4) {
      const char* s = reinterpret_cast<const char*>(p.data() + 4);
      msg.assign(s, strnlen(s, p.size() - 4));
    }
    Tftp.errorsReceived.push_back(std::to_string(code) + " " + msg);
    ProtocolError("ERROR packet from the server: " + std::to_string(code) + " " + msg);
    // Only while the client waits for the OACK or for DATA does an ERROR end the transfer; in
    // Dally or Stopped it is only recorded.
    if (Tftp.state == TftpRecord::AwaitOack || Tftp.state == TftpRecord::AwaitData)
      EndTransfer("failed: server sent ERROR");
    return;
  }
  if (Tftp.state != TftpRecord::Stopped && Tftp.state != TftpRecord::Dally)
    ProtocolError("unexpected opcode " + std::to_string(op));
}

void NoteServerSilence(double now) {
  constexpr double kLongSilence = 0.05;
  constexpr size_t kLongSilencesKept = 32;
  // The first packet gives a silence of 0, since lastFromServer starts at -1. For example, packets
  // at 1.00 s and 1.08 s with block 12 last acknowledged give a silence of 80 ms, stored as (12,
  // 80). Only the first 32 silences are kept, rounded to the millisecond.
  double silence = Tftp.lastFromServer >= 0 ? now - Tftp.lastFromServer : 0;
  if (silence > Tftp.longestSilence) {
    Tftp.longestSilence = silence;
    Tftp.longestSilenceAfter = Tftp.lastAcked;
  }
  if (silence >= kLongSilence && Tftp.longSilences.size() < kLongSilencesKept)
    Tftp.longSilences.emplace_back(Tftp.lastAcked, int(silence * 1000 + 0.5));
  Tftp.lastFromServer = now;
}

void EndTransfer(const std::string& outcome) {
  // Only the first end counts. The silence is noted only for an incomplete transfer, because
  // OnDatagram has already noted the arrival of the final block.
  if (Tftp.ended) return;
  if (!Tftp.complete) NoteServerSilence(Now());
  Tftp.ended = true;
  Tftp.outcome = outcome;
  Log("transfer ended: %s (%zu bytes)", outcome.c_str(), Tftp.image.size());
  // A dallying client keeps its socket to acknowledge a repeated final block; TransferTimers
  // closes it later.
  if (Tftp.state != TftpRecord::Dally) {
    Tftp.state = TftpRecord::Done;
    if (Tftp.fd >= 0) close(Tftp.fd);
    Tftp.fd = -1;
  }
  if (Tftp.strayFd >= 0) close(Tftp.strayFd);
  Tftp.strayFd = -1;
  // The restart follows every end of the transfer, whether it failed or completed.
  RestartAfterTransfer();
}

void RequestTransfer(const std::string& path, uint32_t server, uint16_t port, const std::string& file) {
  // This only records the target; nothing is sent until ScheduleTransfer is called and its time
  // comes.
  Tftp.upgradeRequested = true;
  Tftp.upgradePath = path;
  Tftp.server = server;
  Tftp.serverPort = port;
  Tftp.file = file;
  Log("upgrade from %s file %s", Endpoint(server, port).c_str(), file.c_str());
}

void ScheduleTransfer() {
  // Only from Idle, so a second call (from OnWritable and from FinishConn, or a second command)
  // does not push the start back.
  if (Tftp.state != TftpRecord::Idle) return;
  Tftp.state = TftpRecord::Scheduled;
  g_at = Now() + Sim.options.rrqDelayMs / 1000.0;
}

void ProtocolError(const std::string& e) {
  Log("protocol error: %s", e.c_str());
  // Every error is logged, but only the first 50 are kept.
  if (Tftp.protocolErrors.size() < 50) Tftp.protocolErrors.push_back(e);
}

void OnDatagram() {
  // Reads until recvfrom fails, which on the non-blocking socket means the queue is empty. A
  // 2048-byte buffer holds a 516-byte DATA packet.
  while (true) {
    unsigned char buf[2048];
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    ssize_t n = recvfrom(Tftp.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) return;
    uint32_t from = ntohl(sa.sin_addr.s_addr);
    uint16_t fromPort = ntohs(sa.sin_port);
    ++Tftp.n.packetsReceived;
    // Only the exact address and port named by the upgrade command are handled; datagrams from
    // anything else are counted and discarded.
    if (from != Tftp.server || fromPort != Tftp.serverPort) {
      ++Tftp.n.unknownSource;
      std::string src = Endpoint(from, fromPort);
      if (g_unknownSources.insert(src).second)
        ProtocolError("datagram from " + src + ", not from the server " + Endpoint(Tftp.server, Tftp.serverPort));
      continue;
    }
    std::vector<unsigned char> p(buf, buf + n);
    // The silence is measured at arrival, before a fault drops or delays the packet.
    if (!Tftp.ended) NoteServerSilence(Now());
    // Any answer while the wrong name is pending counts as the server answering that name, and it
    // is not handled.
    if (Tftp.state == TftpRecord::WrongName) {
      Tftp.wrongNameAnswered = true;
      ProtocolError("the server answered the read request for a wrong name");
      continue;
    }
    // In Idle, Scheduled and Done, datagrams are discarded without a report.
    if (Tftp.state != TftpRecord::AwaitOack && Tftp.state != TftpRecord::AwaitData && Tftp.state != TftpRecord::Dally &&
        Tftp.state != TftpRecord::Stopped) {
      continue;
    }
    DeliverWithFaults(p);
  }
}

void TransferTimers(double now) {
  // Delayed packets come first, so a datagram that is now due can change the state before the
  // timers below look at it.
  DuePackets(now);
  switch (Tftp.state) {
    case TftpRecord::Scheduled:
      if (now >= g_at) StartTransfer();
      break;
    case TftpRecord::WrongName:
      if (now >= g_at) {
        SendRrq(Tftp.file);
        Tftp.state = TftpRecord::AwaitOack;
        Progress(now);
      }
      break;
    case TftpRecord::AwaitOack:
    case TftpRecord::AwaitData:
      if (now >= g_nextRetransmit) {
        if (g_retriesLeft > 0) {
          --g_retriesLeft;
          g_nextRetransmit = now + AckTimeout();
          if (g_lastSentIsAck) {
            // A resent ACK goes through the ACK faults and is counted as a retransmission; a
            // resent read request bypasses them.
            SendAck(uint16_t(g_lastSent[2] << 8 | g_lastSent[3]), true);
          } else {
            SendRaw(Tftp.fd, g_lastSent);
            ++Tftp.n.rrqSent;
          }
        } else {
          // With no retries left, the message names where the wait was: the OACK, or the block
          // after the last one acknowledged.
          EndTransfer(Tftp.state == TftpRecord::AwaitOack
                          ? "failed: no answer to the read request"
                          : "failed: no DATA after block " + std::to_string(Tftp.lastAcked));
        }
      }
      break;
    case TftpRecord::Stopped:
      // Measured from the last block taken before the stop.
      if (now >= g_lastProgress + Patience())
        EndTransfer("failed: stopped acknowledging at block " + std::to_string(Sim.options.stopAt));
      break;
    case TftpRecord::Dally:
      // The end of the dally only closes the socket; EndTransfer has already run when the final
      // block arrived.
      if (now >= g_at) {
        Tftp.state = TftpRecord::Done;
        if (Tftp.fd >= 0) close(Tftp.fd);
        Tftp.fd = -1;
      }
      break;
    default: break;
  }
}

void ConsiderTransferDeadlines(double* next) {
  // Each case here must match a timer in TransferTimers, or the poll could sleep past it.
  ConsiderFaultDeadlines(next);
  switch (Tftp.state) {
    case TftpRecord::Scheduled:
    case TftpRecord::WrongName:
    case TftpRecord::Dally: *next = std::min(*next, g_at); break;
    case TftpRecord::AwaitOack:
    case TftpRecord::AwaitData: *next = std::min(*next, g_nextRetransmit); break;
    case TftpRecord::Stopped: *next = std::min(*next, g_lastProgress + Patience()); break;
    default: break;
  }
}
