// The unattended front end. The wizard runs as it always does (WinMain, the
// same sequence, the same dialog procedures); where it would wait for a
// person, this front end answers from the options:
//   notice 139        Continue (the command line holds --yes)
//   address 101       --device into the address control, --local chosen among
//                     the offered addresses (else the preselected one), OK;
//                     a box the dialog raises ("Invalid IP Address") ends the run
//   credentials 104   --user and the password, OK; a second request for them
//                     means the adapter refused them, and ends the run
//   confirmation 103  the guards: Product Name, already current, then Upgrade
//   success 111       the version the adapter reports now must be the expected one
// Modeless dialogs tell the stage and the progress; message boxes become
// message events. A watchdog thread bounds each HTTP exchange and the wait for
// the read request by --timeout (on the program's clock), and turns SIGINT and
// SIGTERM into the operator's Cancel. Every end of the process passes the
// front end's exit hook, which writes the result.
#include "cli/unattended.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/output.h"
#include "common/report.h"
#include "common/text.h"
#include "port/frontend.h"
#include "port/privilege.h"
#include "port/win32.h"
#include "tftp/tftp.h"
#include "ui/ui.h"
#include "upgrade/upgrade.h"
#include "web/web.h"

namespace {

constexpr char kOwnTitle[] = "zemupgrade";
constexpr auto kWatchPause = std::chrono::milliseconds(20);

enum class Phase { BeforeConfirm, Command, AfterUpload };

struct RunState {
  const CliOptions* options;
  std::string stage;  // empty before the first
  double stageBegan;
  std::vector<std::pair<std::string, double>> seconds;
  Phase phase;
  struct Exchange {
    DWORD openedAt;    // program clock
    const char* what;  // the request, for the message of a timeout
  };
  std::map<HWND, Exchange> exchanges;  // the open "Connecting" dialogs
  bool waitingForRequest;
  DWORD waitingSince;
  int credentialsAsked;
  std::string local;         // the PC's address, once the address dialog accepted it
  std::string localChosen;   // the one chosen in the dialog, until then
  DeviceFieldsRecord before, after;
  std::string outcome;  // set where the exit status alone does not tell it
  bool hasMessage;
  std::string message;
  std::map<HWND, bool> answered;
  std::map<HWND, int> templates;  // of the dialogs open now
  std::uint32_t transferHigh;
};

std::mutex g_lock;
RunState g_run;
std::atomic<bool> g_ending{false};

std::string Text(const PortDialogView& view, int id) {
  for (const PortControlView& control : view.controls) {
    if (control.id == id) return control.text;
  }
  return std::string();
}

const PortControlView* Control(const PortDialogView& view, int id) {
  for (const PortControlView& control : view.controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

const char* ExpectedVersion() {
  return g_run.options->expectVersion != nullptr ? g_run.options->expectVersion : FirmwareVersion();
}

// Lock held. Adds the time of the current stage, up to now, to its total.
void CountStageTime(std::vector<std::pair<std::string, double>>* seconds, double now) {
  if (g_run.stage.empty()) return;
  for (auto& entry : *seconds) {
    if (entry.first == g_run.stage) {
      entry.second += now - g_run.stageBegan;
      return;
    }
  }
  seconds->emplace_back(g_run.stage, now - g_run.stageBegan);
}

// Lock held.
void EnterStage(const char* stage, const std::string& line) {
  if (g_run.stage == stage) return;
  double now = OutputSeconds();
  CountStageTime(&g_run.seconds, now);
  g_run.stage = stage;
  g_run.stageBegan = now;
  g_run.waitingForRequest = g_run.stage == "waiting";
  if (g_run.waitingForRequest) g_run.waitingSince = timeGetTime();
  OutputStage(stage, line);
}

DeviceFieldsRecord ReadDeviceInfo() {
  DeviceFieldsRecord fields;
  fields.read = true;
  fields.productName = DeviceInfo.ProductName;
  fields.softwareVersion = DeviceInfo.SoftwareVersion;
  fields.hardwareVersion = DeviceInfo.HardwareVersion;
  fields.serialNumber = DeviceInfo.SerialNumber;
  fields.macAddress = DeviceInfo.MacAddress;
  return fields;
}

void NoteMessage(const std::string& text, const std::string& title) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_run.hasMessage = true;
    g_run.message = text;
  }
  OutputMessage(text, title);
}

// The run's own failure: a message event titled "zemupgrade", then status 1.
[[noreturn]] void Fail(const std::string& text, const char* outcome = "failed") {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_run.outcome = outcome;
  }
  NoteMessage(text, kOwnTitle);
  EndProcess(kExitFailed);
}

// ---- the modal dialogs ---------------------------------------------------------------
void AnswerAddress(HWND dialog, const PortDialogView& view) {
  const CliOptions& options = *g_run.options;
  SetDlgItemTextA(dialog, kIpAddressControl, options.device);
  const PortControlView* combo = Control(view, kLocalAddressCombo);
  std::vector<std::string> offered = combo != nullptr ? combo->entries : std::vector<std::string>();
  int chosen = combo != nullptr ? combo->selection : -1;
  if (options.local != nullptr) {
    // The same address however it is written ("010.001.000.007" is 10.1.0.7).
    std::uint32_t wanted = 0;
    char normal[kDottedQuadSize] = "";
    if (ParseDottedQuad(options.local, &wanted) == kQuadParsed) FormatDottedQuad(wanted, normal);
    chosen = -1;
    for (std::size_t i = 0; i < offered.size(); ++i) {
      if (offered[i] == options.local || offered[i] == normal) chosen = static_cast<int>(i);
    }
    if (chosen < 0) {
      std::string list;
      for (const std::string& entry : offered) list += (list.empty() ? "" : ", ") + entry;
      Fail("--local " + std::string(options.local) + " is not one of this PC's addresses the address dialog offers (" +
           (list.empty() ? std::string("it offers none") : list) + ")");
    }
    SendDlgItemMessageA(dialog, kLocalAddressCombo, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  }
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (chosen >= 0 && static_cast<std::size_t>(chosen) < offered.size()) g_run.localChosen = offered[chosen];
  }
  PortPressButton(dialog, IDOK);
}

void AnswerCredentials(HWND dialog) {
  const CliOptions& options = *g_run.options;
  int asked = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    asked = g_run.credentialsAsked;
  }
  // The runner asks again only when the credentials it sent were refused (a
  // stale nonce is retried without asking).
  if (asked > 1) Fail("the adapter refused user " + std::string(options.user) + "'s password");
  if (!options.passwordGiven) {
    Fail(std::string("the adapter asks for a password: give it with --password-file FILE (- for standard "
                     "input) or in ") + kPasswordVariable);
  }
  SetDlgItemTextA(dialog, kUserField, options.user);
  SetDlgItemTextA(dialog, kPasswordField, options.password);
  PortPressButton(dialog, IDOK);
}

void AnswerConfirmation(HWND dialog, const PortDialogView& view) {
  const CliOptions& options = *g_run.options;
  std::string product = Text(view, kProductNameBox);
  std::string version = Text(view, kSoftwareVersionBox);
  if (options.product != nullptr && product != options.product) {
    Fail("the adapter reports Product Name \"" + product + "\", not \"" + options.product +
         "\" (--product); nothing was sent");
  }
  if (version == FirmwareVersion() && !options.force) {
    {
      std::lock_guard<std::mutex> hold(g_lock);
      g_run.outcome = "already current";
    }
    NoteMessage("the adapter already runs version " + version + ": nothing was sent (--force upgrades anyway)",
                kOwnTitle);
    {
      std::lock_guard<std::mutex> hold(g_lock);
      EnterStage("done", "done");
    }
    EndProcess(kExitUpgraded);
  }
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_run.phase = Phase::Command;
    EnterStage("command", "sending the upgrade command");
  }
  PortPressButton(dialog, IDOK);  // "Upgrade"
}

void AnswerSuccess(HWND dialog, const PortDialogView& view) {
  std::string version = Text(view, kSoftwareVersionBox);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_run.after = ReadDeviceInfo();
  }
  if (version != ExpectedVersion()) {
    Fail("the adapter restarted but reports version \"" + version + "\", not \"" + ExpectedVersion() + "\"",
         ("restarted but reports " + version).c_str());
  }
  {
    std::lock_guard<std::mutex> hold(g_lock);
    EnterStage("done", "the adapter reports version " + version);
  }
  PortPressButton(dialog, IDOK);  // the wizard ends the process with status 0
}

void ModalIdle(HWND dialog) {
  PortDialogView view;
  bool answer = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    bool& done = g_run.answered[dialog];
    answer = !done && PortViewDialog(dialog, &view);
    done = true;
  }
  if (!answer) {
    // Answered already: the command is on its way. Wait a little.
    timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
    return;
  }
  switch (view.templateId) {
    case kNoticeDialog: PortPressButton(dialog, IDOK); break;  // Continue
    case kAddressDialog: AnswerAddress(dialog, view); break;
    case kPasswordDialog: AnswerCredentials(dialog); break;
    case kConfirmDialog: AnswerConfirmation(dialog, view); break;
    case kSuccessDialog: AnswerSuccess(dialog, view); break;
    default: PortPressButton(dialog, IDCANCEL); break;
  }
}

// ---- what the dialogs tell ---------------------------------------------------------
void Opened(HWND dialog) {
  PortDialogView view;
  if (!PortViewDialog(dialog, &view)) return;
  std::lock_guard<std::mutex> hold(g_lock);
  g_run.templates[dialog] = view.templateId;
  switch (view.templateId) {
    case kNoticeDialog: EnterStage("notice", "the warning notice is accepted (--yes)"); break;
    case kAddressDialog: EnterStage("address", "entering the adapter's address"); break;
    case kPasswordDialog:
      ++g_run.credentialsAsked;
      EnterStage("credentials", std::string("the adapter asks for a password: user ") + g_run.options->user);
      break;
    case kConfirmDialog: {
      g_run.before = ReadDeviceInfo();
      const DeviceFieldsRecord& b = g_run.before;
      EnterStage("confirm", "the adapter reports Product Name \"" + b.productName + "\", Software Version \"" +
                                b.softwareVersion + "\", Hardware Version \"" + b.hardwareVersion +
                                "\", Serial Number \"" + b.serialNumber + "\", MAC Address \"" + b.macAddress +
                                "\"; the image is version " + FirmwareVersion());
      break;
    }
    case kConnectingDialog:
      if (g_run.phase == Phase::BeforeConfirm) {
        g_run.exchanges[dialog] = {timeGetTime(), "the status page"};
        EnterStage("status", "reading the status page (this PC: " + g_run.local + ")");
      } else if (g_run.phase == Phase::Command) {
        g_run.exchanges[dialog] = {timeGetTime(), "the upgrade command"};
        EnterStage("command", "sending the upgrade command");
      } else {
        g_run.exchanges[dialog] = {timeGetTime(), "the status page after the restart"};
        EnterStage("verify", "reading the status page after the restart");
      }
      break;
    case kTransferDialog:
      g_run.phase = Phase::AfterUpload;
      EnterStage("upload", "uploading the image (" + std::to_string(FirmwareImage.size) + " bytes)");
      break;
    default: break;
  }
}

void Changed(HWND dialog, const PortChange& change) {
  std::unique_lock<std::mutex> hold(g_lock);
  auto known = g_run.templates.find(dialog);
  if (known == g_run.templates.end() || known->second != kTransferDialog) return;
  if (change.event == PortEvent::ProgressRange) {
    g_run.transferHigh = static_cast<std::uint32_t>(change.value2);
    return;
  }
  if (change.event == PortEvent::Caption && change.text != nullptr) {
    if (std::strncmp(change.text, "Updating", 8) == 0) {
      EnterStage("restart", "the adapter writes the image and restarts: waiting about 50 seconds");
      return;
    }
    // "Uploading Firmware to ZEM@A.B.C.D DONE/TOTAL Bytes"
    const char* counts = std::strrchr(change.text, ' ');
    while (counts != nullptr && counts > change.text && std::strcmp(counts, " Bytes") == 0) {
      const char* before = counts - 1;
      while (before > change.text && *before != ' ') --before;
      unsigned long done = 0, total = 0;
      if (std::sscanf(before, " %lu/%lu Bytes", &done, &total) == 2 && g_run.stage == "upload") {
        hold.unlock();
        OutputProgress("upload", done, total);
      }
      break;
    }
    return;
  }
  if (change.event == PortEvent::ProgressPos && g_run.stage == "restart" && g_run.transferHigh > 0) {
    std::uint32_t high = g_run.transferHigh;
    std::uint32_t ticks = change.value < 0 ? 0 : static_cast<std::uint32_t>(change.value);
    if (ticks > high) ticks = high;
    unsigned long total = (static_cast<unsigned long>(high) * kRebootTickMs + 500) / 1000;
    // Whole seconds gone; the full total only once the wait is over.
    unsigned long done = ticks == high ? total : static_cast<unsigned long>(ticks) * kRebootTickMs / 1000;
    if (done >= total && ticks != high) done = total - 1;
    hold.unlock();
    OutputProgress("restart", done, total);
  }
}

void Closed(HWND dialog, INT_PTR result) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto known = g_run.templates.find(dialog);
  if (known != g_run.templates.end() && known->second == kAddressDialog && result == 1) g_run.local = g_run.localChosen;
  g_run.exchanges.erase(dialog);
  g_run.answered.erase(dialog);
  g_run.templates.erase(dialog);
}

int MessageBoxUnattended(HWND owner, const char* text, const char* caption, UINT) {
  NoteMessage(text, caption);
  // A box owned by a dialog is that dialog refusing the answer it was given
  // ("Invalid IP Address"): a person would correct it, a command line cannot.
  if (owner != nullptr) {
    {
      std::lock_guard<std::mutex> hold(g_lock);
      g_run.outcome = "failed";
    }
    EndProcess(kExitFailed);
  }
  return IDOK;
}

// ---- the end ---------------------------------------------------------------------------
void WriteResult(unsigned status) {
  // One result, from the first thread that ends the process; any other waits
  // here until that one has ended it.
  if (g_ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::lock_guard<std::mutex> hold(g_lock);
  RunResultRecord result;
  result.seconds = g_run.seconds;
  CountStageTime(&result.seconds, OutputSeconds());
  result.local = g_run.local;
  result.imageVersion = FirmwareVersion();
  result.before = g_run.before;
  result.after = g_run.after;
  result.status = static_cast<int>(status);
  result.outcome = !g_run.outcome.empty() ? g_run.outcome
                   : status == kExitUpgraded ? "upgraded"
                   : status == kExitCancelled ? "cancelled"
                                              : "failed";
  result.hasMessage = g_run.hasMessage;
  result.message = g_run.message;
  OutputResult(result);
}

// ---- the watchdog: timeouts and signals ----------------------------------------------
void Watch(sigset_t signals) {
  const DWORD limit = g_run.options->timeoutSeconds * 1000u;
  const std::string seconds = std::to_string(g_run.options->timeoutSeconds);
  for (;;) {
    timespec pause{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kWatchPause).count()};
    if (sigtimedwait(&signals, nullptr, &pause) > 0) UserAbort();  // as Cancel: "Upgrade Failed: User Abort"
    std::string fault;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      DWORD now = timeGetTime();
      // The command has returned and the image is not asked for yet.
      if (g_run.phase == Phase::Command && g_run.stage == "command" && UpgradeCommandReturned()) {
        EnterStage("waiting", "waiting for the adapter to ask for the image");
      }
      for (const auto& exchange : g_run.exchanges) {
        if (now - exchange.second.openedAt >= limit) {
          fault = "no answer from the adapter to " + std::string(exchange.second.what) + " within " + seconds +
                  " seconds (--timeout)";
        }
      }
      if (g_run.waitingForRequest && now - g_run.waitingSince >= limit) {
        fault = "the adapter did not ask for the image within " + seconds + " seconds (--timeout)";
      }
    }
    if (!fault.empty()) Fail(fault);
  }
}

const PortFrontEnd kUnattended = {Opened, Changed, Closed, ModalIdle, MessageBoxUnattended};

}  // namespace

void RunUnattended(const CliOptions& options) {
  g_run = RunState{};
  g_run.options = &options;
  g_run.phase = Phase::BeforeConfirm;
  LoadFirmwareImage();  // the result names the image's version however early the run ends
  OpenOutput(options.device, options.json);

  // SIGINT and SIGTERM wait for the watchdog, in every thread (threads made
  // later inherit the mask); a reader gone away must not end the run unreported.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  PortSetFrontEndExit(WriteResult);
  PortSetFrontEnd(&kUnattended);
  if (!PortRequireUdpBindRight(kFirstTftpPort, kTftpPortCount)) {  // says why on standard error
    NoteMessage("this system does not let zemupgrade bind the TFTP ports 69 to 168: run it as root, or grant it "
                "cap_net_bind_service (see the README)",
                kOwnTitle);
    EndProcess(kExitFailed);
  }
  std::thread(Watch, signals).detach();
  ExitProcess(static_cast<UINT>(WinMain(PortModuleHandle(), nullptr, const_cast<LPSTR>(""), SW_SHOWNORMAL)));
}
