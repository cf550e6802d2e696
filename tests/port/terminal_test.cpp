// The terminal front end, driven through a pseudo-terminal of 80 x 24 as a
// person would drive it: each case runs in a child process on the pty's slave.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/platform.h"
#include "port/frontend.h"
#include "tests/port/fixtures.h"

namespace {

const char kWarning[] = "WARNING: first line of the notice\r\nsecond line\r\n\r\nlast line.";

// Filled only by WizardLikeProc's OK branch, so a dialog that ends any other way leaves them as
// they start: the piped case that hits end of input after the address prints "address=
// selection=-2".
char g_address[64];
// GetDlgItemTextA is given sizeof, so a field longer than 126 characters is cut to fit, leaving
// room for the terminating zero.
char g_user[127];
char g_password[127];
// -2 is a value CB_GETCURSEL never returns (it gives an index or CB_ERR, -1), so it shows that OK
// was never pressed.
int g_selection = -2;

// Gives 0 when PortViewDialog fails, which matches no fixture id and takes the default branch of
// WizardLikeProc.
int TemplateOf(HWND dialog) {
  PortDialogView view;
  return PortViewDialog(dialog, &view) ? view.templateId : 0;
}

// Ends on 1 and 2 like the product's dialogs; on OK it keeps what the fields hold.
INT_PTR CALLBACK WizardLikeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  // The branches that move focus with SetFocus return FALSE from WM_INITDIALOG so the dialog
  // manager keeps that focus; the default branch returns TRUE and leaves focus to the dialog
  // manager.
  if (message == WM_INITDIALOG) {
    switch (TemplateOf(dialog)) {
      case kNoticeLike:
        SetWindowTextA(dialog, "ZEM-4200 Firmware Upgrade");
        SetDlgItemTextA(dialog, 1021, kWarning);
        SetFocus(GetDlgItem(dialog, IDCANCEL));
        return FALSE;
      case kAddressLike:
        SendDlgItemMessageA(dialog, 1017, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("10.77.0.1"));
        SendDlgItemMessageA(dialog, 1017, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("192.168.5.9"));
        // Selecting index 0 makes the first address the preselected choice, which the terminal
        // offers as "[1]" in the address test.
        SendDlgItemMessageA(dialog, 1017, CB_SETCURSEL, 0, 0);
        SetDlgItemTextA(dialog, 1007, "This program will upgrade your ZEM\r\nfirmware to:");
        SetFocus(GetDlgItem(dialog, 1000));
        return FALSE;
      case kCredentialsLike:
        SetDlgItemTextA(dialog, 1007, "Password needed.");
        SetDlgItemTextA(dialog, 1003, "admin");
        SetFocus(GetDlgItem(dialog, 1005));
        return FALSE;
      default:
        return TRUE;
    }
  }
  // The OK branch reads every field whatever the template, then falls through to EndOnOkOrCancel,
  // which ends the dialog with 1.
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    GetDlgItemTextA(dialog, 1000, g_address, sizeof g_address);
    GetDlgItemTextA(dialog, 1003, g_user, sizeof g_user);
    GetDlgItemTextA(dialog, 1005, g_password, sizeof g_password);
    g_selection = static_cast<int>(SendDlgItemMessageA(dialog, 1017, CB_GETCURSEL, 0, 0));
  }
  // Any message other than commands 1 and 2 returns FALSE, leaving it to the dialog manager's
  // default handling.
  return EndOnOkOrCancel(dialog, message, wParam) ? TRUE : FALSE;
}

// Like the product's progress dialogs: Cancel reports the abort and ends the process.
void ReportAbortAndExit(HWND dialog) {
  // The caption is copied before DestroyWindow because the window's text can no longer be read
  // once it is gone.
  char caption[64];
  GetWindowTextA(dialog, caption, sizeof caption);
  DestroyWindow(dialog);
  // The caption becomes the box's text under the title "Cancelled", which the two-progress-lines
  // test looks for as "-- Cancelled --" followed by the caption.
  MessageBoxA(nullptr, caption, "Cancelled", MB_TASKMODAL);
  // Exit code 2 is what that test expects from Finish after a cancel.
  ExitProcess(2);
}
// Binds the progress procedure to the aborting Cancel, so every modeless dialog in this file ends
// the process when cancelled.
constexpr DLGPROC AbortingProc = ProgressLikeProc<ReportAbortAndExit>;

[[noreturn]] void PumpForever(HWND dialog) {
  // The bar moves one step every 10 passes and wraps after 100: pass 1009 sets 100, pass 1010 sets
  // 0 again. The loop never exits; the process ends only through ExitProcess, from a cancel or
  // from a worker thread.
  for (int pass = 0;; ++pass) {
    MSG message;
    // PeekMessageA does not wait, so the bar keeps advancing even when no message arrives.
    if (PeekMessageA(&message, dialog, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    SendDlgItemMessageA(dialog, 1010, PBM_SETPOS, (pass / 10) % 101, 0);
    Sleep(1);
  }
}

HWND ShowModeless(const char* caption) {
  // Modeless and without an owner, so the call returns at once and the caller must pump messages
  // itself, as PumpForever does.
  HWND dialog = CreateDialogParamA(PortModuleHandle(), MAKEINTRESOURCEA(kProgressLike), nullptr, AbortingProc, 0);
  SetWindowTextA(dialog, caption);
  ShowWindow(dialog, SW_SHOWNORMAL);
  return dialog;
}

struct Child {
  pid_t pid = -1;
  // The parent's end of the child's output: the pty master after Start, or a pipe's read end in
  // the piped test.
  int terminal = -1;
  std::string screen;  // everything the child wrote so far
};

Child Start(int (*body)()) {
  Child child;
  // winsize lists rows first, so this is 24 rows by 80 columns.
  winsize size{24, 80, 0, 0};
  child.pid = forkpty(&child.terminal, nullptr, nullptr, &size);
  // Only the child runs this branch. It installs the fixtures and the terminal front end before
  // the body runs, then exits with the body's result, which Finish reads back.
  if (child.pid == 0) {
    PortSetDialogSource(FixtureDialog);
    PortUseTerminal();
    ExitProcess(static_cast<UINT>(body()));
  }
  return child;
}

// Reads the child's output until text appears after position from; false after 10 s.
bool WaitFor(Child& child, const std::string& text, std::size_t from = 0) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (child.screen.find(text, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd ready{child.terminal, POLLIN, 0};
    // A 50 ms poll lets the deadline be checked even when the child writes nothing.
    if (poll(&ready, 1, 50) <= 0) continue;
    char chunk[1024];
    ssize_t n = read(child.terminal, chunk, sizeof chunk);
    // A read of zero or an error means the child's side is closed, so one last search decides the
    // result instead of waiting out the deadline.
    if (n <= 0) return child.screen.find(text, from) != std::string::npos;
    child.screen.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

void Type(Child& child, const std::string& keys) {
  ASSERT_EQ(write(child.terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

int Finish(Child& child) {
  // The text never appears, so this only reads output until the child closes its side or 10 s
  // pass.
  WaitFor(child, "\x01never\x01");  // drain until the child closes its side, at most 10 s
  int status = 0;
  pid_t ended = 0;
  // Polls with WNOHANG at most 5000 times with 1 ms sleeps, instead of blocking on a child that
  // may hang.
  for (int waited = 0; waited < 5000 && ended == 0; ++waited) {
    ended = waitpid(child.pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // This also covers -1 from waitpid: the child is killed and reaped, and the test fails with
  // everything it printed.
  if (ended != child.pid) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
    ADD_FAILURE() << "the child did not end:\n" << child.screen;
  }
  close(child.terminal);
  // A child ended by a signal gives -1, which matches no expected result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ShowNotice() {
  return static_cast<int>(
      DialogBoxParamA(PortModuleHandle(), MAKEINTRESOURCEA(kNoticeLike), nullptr, WizardLikeProc, 0));
}

struct NoticeCase {
  const char* name;
  const char* keys;
  int result;
};

TEST(Terminal, NoticeShowsItsTextsAndEnterIsItsDefaultCancel) {
  // "\x04" is Ctrl-D, which a pty in canonical mode delivers as end of input; like Enter and
  // escape, it is expected to choose Cancel and end with 0.
  const NoticeCase cases[] = {
      {"Enter: the default button, Cancel", "\n", 0},
      {"the first button by number", "1\n", 1},
      {"a button by name", "continue\n", 1},
      {"escape", "esc\n", 0},
      {"end of input", "\x04", 0},
  };
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Child child = Start(ShowNotice);
    ASSERT_TRUE(WaitFor(child, "Enter = Cancel")) << child.screen;
    EXPECT_NE(child.screen.find("== ZEM-4200 Firmware Upgrade =="), std::string::npos) << child.screen;
    // The text's own line breaks, the empty line included.
    EXPECT_NE(child.screen.find("WARNING: first line of the notice\r\nsecond line\r\n\r\nlast line."),
              std::string::npos)
        << child.screen;
    EXPECT_NE(child.screen.find("1) Continue  2) Cancel (Enter)"), std::string::npos) << child.screen;
    Type(child, c.keys);
    EXPECT_EQ(Finish(child), c.result);
  }
}

TEST(Terminal, UnknownAnswersAskAgain) {
  Child child = Start(ShowNotice);
  ASSERT_TRUE(WaitFor(child, "Enter = Cancel"));
  // Marks the output seen so far, so the next wait must find a second prompt rather than the first
  // one again.
  std::size_t asked = child.screen.size();
  Type(child, "7\n");
  ASSERT_TRUE(WaitFor(child, "Enter = Cancel", asked));
  Type(child, "2\n");
  EXPECT_EQ(Finish(child), 0);
}

int ShowAddress() {
  INT_PTR result = DialogBoxParamA(PortModuleHandle(), MAKEINTRESOURCEA(kAddressLike), nullptr, WizardLikeProc, 0);
  std::printf("RESULT %d address=%s selection=%d\n", static_cast<int>(result), g_address, g_selection);
  // The result goes to stdout; the exit status is always 0, so Finish checks only that the child
  // ended normally.
  return 0;
}

TEST(Terminal, AddressDialogTakesTheAddressAndTheChoiceOfThePCsAddress) {
  Child child = Start(ShowAddress);
  ASSERT_TRUE(WaitFor(child, "IP address: ")) << child.screen;
  EXPECT_NE(child.screen.find("This program will upgrade your ZEM\r\nfirmware to:"), std::string::npos);
  Type(child, "10.1.0.123\n");
  ASSERT_TRUE(WaitFor(child, "Choose 1-2 [1]: ")) << child.screen;
  EXPECT_NE(child.screen.find("Your IP Address:\r\n  1) 10.77.0.1\r\n  2) 192.168.5.9"), std::string::npos)
      << child.screen;
  Type(child, "2\n");
  ASSERT_TRUE(WaitFor(child, "Enter = OK")) << child.screen;
  Type(child, "\n");
  // Typing "2" picks the second address, which CB_GETCURSEL reports as index 1 because it counts
  // from zero.
  ASSERT_TRUE(WaitFor(child, "RESULT 1 address=10.1.0.123 selection=1")) << child.screen;
  EXPECT_EQ(Finish(child), 0);
}

int ShowCredentials() {
  INT_PTR result =
      DialogBoxParamA(PortModuleHandle(), MAKEINTRESOURCEA(kCredentialsLike), nullptr, WizardLikeProc, 0);
  std::printf("RESULT %d user=%s password=%s.\n", static_cast<int>(result), g_user, g_password);
  return 0;
}

TEST(Terminal, PasswordIsNotEchoedAndEnterKeepsTheUserName) {
  Child child = Start(ShowCredentials);
  ASSERT_TRUE(WaitFor(child, "User [admin]: ")) << child.screen;
  Type(child, "\n");
  ASSERT_TRUE(WaitFor(child, "Password (not shown while typed): ")) << child.screen;
  // The absence check starts here, so "s3cret" only fails the test if it is echoed after the
  // password prompt.
  std::size_t typed = child.screen.size();
  Type(child, "s3cret\n");
  ASSERT_TRUE(WaitFor(child, "Enter = OK")) << child.screen;
  EXPECT_EQ(child.screen.find("s3cret", typed), std::string::npos) << child.screen;
  Type(child, "\n");
  ASSERT_TRUE(WaitFor(child, "RESULT 1 user=admin password=s3cret.")) << child.screen;
  EXPECT_EQ(Finish(child), 0);
  // Echo is back on for what comes next: the terminal was left as found.
}

int BoxFromWorkerWhileModelessIsUp() {
  HWND dialog = ShowModeless("Connecting with ZEM@10.1.0.123");
  std::thread([] {
    // The 200 ms delay lets the modeless progress line appear before the box asks for Enter.
    Sleep(200);
    int answer = MessageBoxA(nullptr, "Upgrade Failed: No Response From ZEM", "ZEM Firwmare Upgrade Error",
                             MB_TASKMODAL);
    // 1 is IDOK, the only answer a box with just an OK button can give.
    std::printf("BOX %d\n", answer);
    // Flushed before the process ends, so the parent can read the line before ExitProcess(1), the
    // exit code the test expects.
    std::fflush(stdout);
    Sleep(100);
    ExitProcess(1);
  }).detach();
  // PumpForever never returns, so this function ends only through the worker's ExitProcess.
  PumpForever(dialog);
}

TEST(Terminal, MessageBoxWaitsForEnterWhileAProgressLineIsUp) {
  Child child = Start(BoxFromWorkerWhileModelessIsUp);
  ASSERT_TRUE(WaitFor(child, "(type c then Enter to cancel)")) << child.screen;
  EXPECT_NE(child.screen.find("c1 Connecting with ZEM@10.1.0.123 ["), std::string::npos) << child.screen;
  ASSERT_TRUE(WaitFor(child, "Press Enter for OK: ")) << child.screen;
  EXPECT_NE(child.screen.find("-- ZEM Firwmare Upgrade Error --\r\nUpgrade Failed: No Response From ZEM\r\n"),
            std::string::npos)
      << child.screen;
  Type(child, "\n");
  ASSERT_TRUE(WaitFor(child, "BOX 1")) << child.screen;
  EXPECT_EQ(Finish(child), 1);
}

int TwoThreadsTwoProgressLines() {
  HWND waiting = ShowModeless("Waiting For Firmware Upload Request From ZEM");
  // Each thread creates and pumps its own dialog, so the second thread's dialog is handled by that
  // thread's loop. The test expects it to be numbered c2 because it is shown second.
  std::thread([] { PumpForever(ShowModeless("Connecting with ZEM@10.1.0.123")); }).detach();
  PumpForever(waiting);
}

TEST(Terminal, TwoProgressLinesOfTwoThreadsEachKeepTheirCancel) {
  Child child = Start(TwoThreadsTwoProgressLines);
  ASSERT_TRUE(WaitFor(child, "(type c1 or c2 then Enter to cancel that one)")) << child.screen;
  EXPECT_NE(child.screen.find("c1 Waiting For Firmware Upload Request From ZEM ["), std::string::npos);
  EXPECT_NE(child.screen.find("c2 Connecting with ZEM@10.1.0.123 ["), std::string::npos);
  Type(child, "c2\n");
  // Cancelling c2 runs ReportAbortAndExit on that dialog alone: its caption shows under
  // "Cancelled" and the process then exits with 2.
  ASSERT_TRUE(WaitFor(child, "-- Cancelled --\r\nConnecting with ZEM@10.1.0.123")) << child.screen;
  // An Enter typed while only the progress line is up is dropped: answer the prompt itself.
  std::size_t box = child.screen.find("-- Cancelled --");
  // Searching from the box's title ensures Enter answers the box's prompt and not an earlier one.
  ASSERT_TRUE(WaitFor(child, "Press Enter for OK: ", box)) << child.screen;
  Type(child, "\n");
  EXPECT_EQ(Finish(child), 2);
}

// Without a terminal: answers come line by line from a pipe, and its end is Cancel.
struct PipedCase {
  const char* name;
  int (*body)();
  const char* input;
  const char* expected;
};

int ShowNoticeAndSay() {
  std::printf("RESULT %d\n", ShowNotice());
  return 0;
}

TEST(Terminal, PipedInputIsReadLineByLine) {
  const PipedCase cases[] = {
      {"address, choice and OK typed ahead", ShowAddress, "10.1.0.123\n2\n\n", "RESULT 1 address=10.1.0.123 selection=1"},
      {"Continue", ShowNoticeAndSay, "1\n", "RESULT 1"},
      {"end of input at once", ShowNoticeAndSay, "", "RESULT 0"},
      {"end of input in the middle", ShowAddress, "10.1.0.123\n", "RESULT 0 address= selection=-2"},
  };
  for (const PipedCase& c : cases) {
    SCOPED_TRACE(c.name);
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      // The child closes its copy of the input's write end; otherwise stdin would never reach end
      // of file and the end-of-input cases would hang.
      close(input[1]);
      close(output[0]);
      PortSetDialogSource(FixtureDialog);
      PortUseTerminal();
      ExitProcess(static_cast<UINT>(c.body()));
    }
    // The parent closes the output's write end so that WaitFor's read returns 0 once the child
    // exits.
    close(input[0]);
    close(output[1]);
    // All input is written ahead of any prompt; these short strings fit in the pipe's buffer, so
    // the write does not wait for the child.
    ASSERT_EQ(write(input[1], c.input, std::strlen(c.input)), static_cast<ssize_t>(std::strlen(c.input)));
    // Closing the write end is what the child sees as end of input, which these cases expect to
    // act as Cancel.
    close(input[1]);
    Child child;
    child.pid = pid;
    // The pipe's read end stands where a pty master would, so WaitFor and Finish work unchanged.
    child.terminal = output[0];
    ASSERT_TRUE(WaitFor(child, c.expected)) << child.screen;
    EXPECT_EQ(child.screen.find('\033'), std::string::npos);  // no cursor movement without a terminal
    EXPECT_EQ(Finish(child), 0);
  }
}

}  // namespace
