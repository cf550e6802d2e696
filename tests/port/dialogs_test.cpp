// The POSIX dialog manager: modal loop, focus, keys, texts, control messages,
// queues of several threads, message boxes, destroyed windows, virtual screen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "port/frontend.h"
#include "tests/port/fixtures.h"
#include "tests/support/hooks.h"
#include "tests/support/operator.h"

namespace {

// What the test procedure does on WM_INITDIALOG, and what it saw.
struct ProcPlan {
  // Read by ModalProc only while it handles WM_INITDIALOG; SetUp puts back these defaults before
  // every case.
  int focusId = 0;          // SetFocus to this control first (0: none)
  // Returned from WM_INITDIALOG; FocusFollowsTheInitDialogAnswer expects nonzero to move focus to
  // the first tab stop and zero to keep whatever focus the procedure set.
  INT_PTR initAnswer = TRUE;
  const char* text = nullptr;  // put into control 1021 when given
};
ProcPlan g_plan;
// Guards both lists below, because dialog procedures run on the threads that pump them and the
// two-thread test appends from two threads at once.
std::mutex g_seenLock;
// The low word of each WM_COMMAND in the order it was handled: ModalProc records every command,
// ModelessProc only IDCANCEL.
std::vector<int> g_commands;
// The thread that handled each modeless Cancel, in step with g_commands, so a test can check that
// each Cancel ran on the thread that created its dialog.
std::vector<DWORD> g_commandThreads;

INT_PTR CALLBACK ModalProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    // The text goes in before the focus moves, so a focused control already holds it.
    if (g_plan.text != nullptr) SetDlgItemTextA(dialog, 1021, g_plan.text);
    if (g_plan.focusId != 0) SetFocus(GetDlgItem(dialog, g_plan.focusId));
    return g_plan.initAnswer;
  }
  // The command is recorded before EndOnOkOrCancel runs, so a command that ends the dialog is
  // still seen; each modal case expects exactly one.
  if (message == WM_COMMAND) {
    std::lock_guard<std::mutex> hold(g_seenLock);
    g_commands.push_back(LOWORD(wParam));
  }
  // The result of EndOnOkOrCancel decides whether this message counts as handled.
  return EndOnOkOrCancel(dialog, message, wParam) ? TRUE : FALSE;
}

// Modeless: Cancel destroys the dialog, as the product's progress dialogs do.
INT_PTR CALLBACK ModelessProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    // The progress tests expect the bar's range to be 0..100 once this has run: a PBM_SETPOS of
    // 150 is then held at 100.
    SetPercentRange(dialog);
    return TRUE;
  }
  // Only Cancel is handled here; every other message is left to the dialog manager by returning
  // FALSE.
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
    {
      std::lock_guard<std::mutex> hold(g_seenLock);
      g_commands.push_back(IDCANCEL);
      g_commandThreads.push_back(GetCurrentThreadId());
    }
    // The dialog is destroyed while its own WM_COMMAND is still being dispatched;
    // CancelThatDestroysTheDialogDuringItsOwnDispatch relies on this.
    DestroyWindow(dialog);
    return TRUE;
  }
  return FALSE;
}

class DialogManager : public ::testing::Test {
 protected:
  // The table-driven tests call this again at the start of each case, because the framework runs
  // it only once per TEST_F.
  void SetUp() override {
    OperatorReset();
    g_plan = ProcPlan();
    std::lock_guard<std::mutex> hold(g_seenLock);
    g_commands.clear();
    g_commandThreads.clear();
  }
  // Puts back the 1024 x 768 screen that VirtualScreenWindowRectangles changes; that test expects
  // 1024 x 768 when it starts.
  void TearDown() override { PortSetScreenSize(1024, 768); }
  FixtureTemplates templates;
};

// No owner window and an lParam of 0. The answer is the EndDialog value, or -1 for a template that
// does not exist.
INT_PTR ShowModal(int id, DLGPROC procedure = ModalProc) {
  return DialogBoxParamA(PortModuleHandle(), MAKEINTRESOURCEA(id), nullptr, procedure, 0);
}

HWND CreateModeless(int id, DLGPROC procedure = ModelessProc) {
  // Answers nullptr for an unknown template; ShowWindow is then called on nullptr, and the
  // caller's checks still see the null.
  HWND dialog = CreateDialogParamA(PortModuleHandle(), MAKEINTRESOURCEA(id), nullptr, procedure, 0);
  ShowWindow(dialog, SW_SHOWNORMAL);
  return dialog;
}

// Pumps the calling thread's messages of dialog until it is gone or the time is up.
void PumpUntilGone(HWND dialog, unsigned realMs) {
  // Each pass sleeps about a millisecond, so realMs bounds the number of passes and not the exact
  // time. The loop ends as soon as IsWindow turns false.
  for (unsigned waited = 0; IsWindow(dialog) && waited < realMs; ++waited) {
    MSG message;
    // The filter takes only dialog's messages, and the inner loop empties them all before the next
    // sleep.
    while (PeekMessageA(&message, dialog, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct ModalCase {
  const char* name;
  int templateId;
  int focusId;
  INT_PTR initAnswer;
  std::vector<OperatorStep> steps;
  INT_PTR result;
  int command;  // the command the procedure received
};

TEST_F(DialogManager, ModalLoopEndsWithTheEndDialogValueOfEachWayOut) {
  const ModalCase cases[] = {
      {"Continue button", kNoticeLike, 2, FALSE, {PressButton(1)}, 1, IDOK},
      {"Cancel button", kNoticeLike, 2, FALSE, {PressButton(2)}, 0, IDCANCEL},
      {"Enter on notice = default Cancel", kNoticeLike, 0, FALSE, {PressEnter()}, 0, IDCANCEL},
      {"Enter with focus on a push button presses it", kNoticeLike, 1, FALSE, {PressEnter()}, 1, IDOK},
      {"Enter in the address field = default OK", kAddressLike, 1000, FALSE, {PressEnter()}, 1, IDOK},
      {"Escape", kAddressLike, 1000, FALSE, {PressEscape()}, 0, IDCANCEL},
      {"close box", kAddressLike, 1000, FALSE, {PressClose()}, 0, IDCANCEL},
      {"close box without a Cancel button", kNoTabStop, 0, TRUE, {PressClose()}, 0, IDCANCEL},
      {"Enter without a default button = IDOK", kNoTabStop, 0, TRUE, {PressEnter()}, 1, IDOK},
      {"a wait first", kNoticeLike, 2, FALSE, {WaitMs(30), PressButton(1)}, 1, IDOK},
  };
  // SetUp is run again for each case, so the operator's script, its records and g_commands hold
  // only this case's dialog.
  for (const ModalCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    g_plan.focusId = c.focusId;
    g_plan.initAnswer = c.initAnswer;
    OperatorExpectDialog(c.templateId, c.steps);
    EXPECT_EQ(ShowModal(c.templateId), c.result);
    std::lock_guard<std::mutex> hold(g_seenLock);
    // The lock is held until the end of the iteration; nothing else runs by then, because the
    // modal loop has already returned.
    EXPECT_EQ(g_commands, std::vector<int>{c.command});
    // There is one record per dialog shown, closed with the same value that ShowModal returned and
    // neither stalled nor unexpected.
    std::vector<OperatorDialogRecord> records = OperatorDialogs();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].unexpected);
    EXPECT_FALSE(records[0].stalled);
    EXPECT_TRUE(records[0].closed);
    EXPECT_EQ(records[0].result, c.result);
  }
}

// Three failures come first: numeric id 4242 fails as modal (-1) and as modeless (nullptr), and a
// template given by name also gives -1. The empty record list shows that no failed call was
// recorded as a dialog.
TEST_F(DialogManager, UnknownTemplateFailsAndUnexpectedDialogIsCancelled) {
  EXPECT_EQ(ShowModal(4242), -1);
  EXPECT_EQ(CreateDialogParamA(PortModuleHandle(), MAKEINTRESOURCEA(4242), nullptr, ModelessProc, 0), nullptr);
  EXPECT_EQ(DialogBoxParamA(PortModuleHandle(), "named", nullptr, ModalProc, 0), -1);
  EXPECT_TRUE(OperatorDialogs().empty());

  // A dialog with no script entry is still shown, answered with 0 (cancelled) and marked
  // unexpected.
  EXPECT_EQ(ShowModal(kNoticeLike), 0);  // no script entry
  std::vector<OperatorDialogRecord> records = OperatorDialogs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].unexpected);
}

TEST_F(DialogManager, ModalStepsRunOutThenCancel) {
  // Once the typing step is used up, the operator presses button 2 and marks the dialog stalled;
  // the pressed log holds both steps.
  OperatorExpectDialog(kAddressLike, {TypeText(1000, "1.2.3.4")});
  EXPECT_EQ(ShowModal(kAddressLike), 0);
  std::vector<OperatorDialogRecord> records = OperatorDialogs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].stalled);
  EXPECT_EQ(records[0].pressed, (std::vector<std::string>{"type 1000 \"1.2.3.4\"", "press 2"}));
}

struct FocusCase {
  const char* name;
  int templateId;
  int procFocus;
  INT_PTR initAnswer;
  int focusId;
};

TEST_F(DialogManager, FocusFollowsTheInitDialogAnswer) {
  const FocusCase cases[] = {
      {"nonzero: first tab stop", kNoticeLike, 0, TRUE, 1},
      {"nonzero overrides the procedure's focus", kNoticeLike, 2, TRUE, 1},
      {"zero keeps the procedure's focus", kNoticeLike, 2, FALSE, 2},
      {"zero keeps the address control", kAddressLike, 1000, FALSE, 1000},
      {"first tab stop of the password fixture", kCredentialsLike, 0, TRUE, 1},
      {"zero keeps the password field", kCredentialsLike, 1005, FALSE, 1005},
      {"no tab stop: no focus", kNoTabStop, 0, TRUE, -1},
  };
  // Each case only presses Escape to close the dialog. A focusId of -1 in the record means no
  // control had the focus.
  for (const FocusCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    g_plan.focusId = c.procFocus;
    g_plan.initAnswer = c.initAnswer;
    OperatorExpectDialog(c.templateId, {PressEscape()});
    ShowModal(c.templateId);
    std::vector<OperatorDialogRecord> records = OperatorDialogs();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].focusId, c.focusId);
  }
}

TEST_F(DialogManager, FocusBelongsToTheCallingThread) {
  // Focus is per thread: the other thread reads nullptr and cannot move focus onto this thread's
  // window, and destroying the dialog leaves the creating thread with no focus.
  HWND dialog = CreateModeless(kAddressLike);
  ASSERT_NE(dialog, nullptr);
  HWND address = GetDlgItem(dialog, 1000);
  SetFocus(address);
  EXPECT_EQ(GetFocus(), address);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 1000);
  EXPECT_EQ(SetFocus(GetDlgItem(dialog, 1)), address);  // answers the previous focus
  // Starts at 1 and not nullptr, so the check below proves the other thread really wrote a null.
  HWND otherThreadsFocus = reinterpret_cast<HWND>(1);
  std::thread([&] {
    otherThreadsFocus = GetFocus();
    EXPECT_EQ(SetFocus(address), nullptr);  // another thread's window
  }).join();
  EXPECT_EQ(otherThreadsFocus, nullptr);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 1));
  DestroyWindow(dialog);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(DialogManager, TextsAreCopiedWithinTheCallersCapacity) {
  HWND dialog = CreateModeless(kAddressLike);
  ASSERT_TRUE(SetDlgItemTextA(dialog, 1000, "10.1.0.123"));
  char text[8];
  // The 'x' fill shows which bytes GetDlgItemTextA wrote.
  std::memset(text, 'x', sizeof text);
  // The capacity counts the terminator: 5 bytes hold "10.1" and a zero at index 4, the answer is
  // 4, and index 5 keeps its 'x'. A capacity of 1 leaves only the terminator, and 0 writes nothing
  // at all.
  EXPECT_EQ(GetDlgItemTextA(dialog, 1000, text, 5), 4u);
  EXPECT_STREQ(text, "10.1");
  EXPECT_EQ(text[5], 'x');  // nothing written beyond the capacity
  EXPECT_EQ(GetDlgItemTextA(dialog, 1000, text, 1), 0u);
  EXPECT_STREQ(text, "");
  text[0] = 'x';
  EXPECT_EQ(GetDlgItemTextA(dialog, 1000, text, 0), 0u);
  EXPECT_EQ(text[0], 'x');
  char whole[64];
  EXPECT_EQ(GetDlgItemTextA(dialog, 1000, whole, sizeof whole), 10u);
  EXPECT_STREQ(whole, "10.1.0.123");

  // Template texts, the caption and a control without text.
  EXPECT_EQ(GetWindowTextA(dialog, whole, sizeof whole), 15);
  EXPECT_STREQ(whole, "Address Fixture");
  ASSERT_TRUE(SetWindowTextA(dialog, "New Caption"));
  GetWindowTextA(dialog, whole, sizeof whole);
  EXPECT_STREQ(whole, "New Caption");
  GetDlgItemTextA(dialog, 2, whole, sizeof whole);
  EXPECT_STREQ(whole, "Cancel");
  // Control 1007 starts with no text in its template, so 0 comes back and whole holds no text.
  EXPECT_EQ(GetDlgItemTextA(dialog, 1007, whole, sizeof whole), 0u);
  EXPECT_EQ(GetDlgItemTextA(dialog, 5555, whole, sizeof whole), 0u);  // no such control
  EXPECT_FALSE(SetDlgItemTextA(dialog, 5555, "x"));

  // Multi-line texts keep their CR LF byte for byte.
  SetDlgItemTextA(dialog, 1007, "one\r\ntwo\r\n");
  GetDlgItemTextA(dialog, 1007, whole, sizeof whole);
  EXPECT_STREQ(whole, "one\r\ntwo\r\n");
  DestroyWindow(dialog);
}

TEST_F(DialogManager, ComboBoxMessages) {
  HWND dialog = CreateModeless(kAddressLike);
  // The combo box starts empty, so there is no current selection and selecting index 0 fails.
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_SETCURSEL, 0, 0), CB_ERR);  // empty list
  // CB_ADDSTRING answers the new item's index: 0, 1, 2 in the order of adding. A null string is
  // refused with CB_ERR and adds no item.
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("10.77.0.1")), 0);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("192.168.1.2")), 1);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("1.1.1.1")), 2);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_ADDSTRING, 0, 0), CB_ERR);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_GETCOUNT, 0, 0), 3);  // not sorted: order kept
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_GETCURSEL, 0, 0), 1);
  char text[32];
  // The control's text follows the selection, so it reads the item chosen at index 1.
  GetDlgItemTextA(dialog, 1017, text, sizeof text);
  EXPECT_STREQ(text, "192.168.1.2");
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_GETLBTEXTLEN, 2, 0), 7);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), 7);
  EXPECT_STREQ(text, "1.1.1.1");
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(text)), CB_ERR);
  // An index past the end fails and also leaves no selection, as the next line shows; -1 answers
  // CB_ERR too.
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_SETCURSEL, 3, 0), CB_ERR);  // out of range: no selection
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_SETCURSEL, static_cast<WPARAM>(-1), 0), CB_ERR);
  DestroyWindow(dialog);
}

TEST_F(DialogManager, ProgressBarMessagesAndRecord) {
  OperatorExpectDialog(kProgressLike, {});
  HWND dialog = CreateModeless(kProgressLike);  // its procedure sets 0..100
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1010, PBM_GETPOS, 0, 0), 0);
  // PBM_SETPOS answers the previous position, so the call with 150 answers 40, and the 150 itself
  // is held at the high end of 0..100.
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1010, PBM_SETPOS, 40, 0), 0);  // answers the previous position
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1010, PBM_SETPOS, 150, 0), 40);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1010, PBM_GETPOS, 0, 0), 100);  // held within the range
  // PBM_SETRANGE answers the previous range packed into one value, low in the low word and high in
  // the high word.
  LRESULT previous = SendDlgItemMessageA(dialog, 1010, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
  EXPECT_EQ(LOWORD(previous), 0);
  EXPECT_EQ(HIWORD(previous), 100);
  SendDlgItemMessageA(dialog, 1010, PBM_SETPOS, 999, 0);
  SendDlgItemMessageA(dialog, 1010, PBM_SETRANGE, 0, MAKELPARAM(0, 1562));
  SendDlgItemMessageA(dialog, 1010, PBM_SETPOS, 0, 0);
  SetWindowTextA(dialog, "Second Caption");
  SetWindowTextA(dialog, "Third Caption");
  DestroyWindow(dialog);

  // The record keeps each position as held (150 kept as 100), the last range set (0..1562), the
  // template's caption, and then each caption set later, in order.
  std::vector<OperatorDialogRecord> records = OperatorDialogs();
  ASSERT_EQ(records.size(), 1u);
  const OperatorDialogRecord& record = records[0];
  EXPECT_FALSE(record.modal);
  EXPECT_TRUE(record.hasProgress);
  EXPECT_EQ(record.progressLow, 0);
  EXPECT_EQ(record.progressHigh, 1562);
  EXPECT_EQ(record.progress, (std::vector<int>{40, 100, 999, 0}));
  EXPECT_EQ(record.progressCount, 4u);
  EXPECT_EQ(record.caption, "Progress Fixture");
  EXPECT_EQ(record.captions, (std::vector<std::string>{"Second Caption", "Third Caption"}));
  EXPECT_TRUE(record.closed);
  EXPECT_EQ(record.thread, GetCurrentThreadId());
}

TEST_F(DialogManager, ProgressPositionsAreKeptUpToTheLimit) {
  OperatorExpectDialog(kProgressLike, {});
  HWND dialog = CreateModeless(kProgressLike);
  // Ten more positions than the record can keep; progressCount still counts them all.
  const std::size_t total = kOperatorProgressLimit + 10;
  for (std::size_t i = 0; i < total; ++i) SendDlgItemMessageA(dialog, 1010, PBM_SETPOS, i % 101, 0);
  DestroyWindow(dialog);
  OperatorDialogRecord record = OperatorDialogs().at(0);
  EXPECT_EQ(record.progress.size(), kOperatorProgressLimit);
  EXPECT_EQ(record.progressCount, total);
  // Positions cycle through i % 101, so stored index 101 holds 101 % 101 = 0.
  EXPECT_EQ(record.progress[101], 0);  // wrapped after 100
}

TEST_F(DialogManager, DestroyedWindowsFailSafely) {
  HWND dialog = CreateModeless(kAddressLike);
  HWND control = GetDlgItem(dialog, 1000);
  ASSERT_TRUE(IsWindow(dialog));
  ASSERT_TRUE(IsWindow(control));
  // The command is posted before the destroy, so the peeks below can show that it went away with
  // the window and never reached ModelessProc.
  ASSERT_TRUE(PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0));
  ASSERT_TRUE(DestroyWindow(dialog));

  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(IsWindow(control));
  EXPECT_FALSE(DestroyWindow(dialog));
  EXPECT_FALSE(DestroyWindow(control));
  EXPECT_FALSE(ShowWindow(dialog, SW_SHOW));
  EXPECT_FALSE(EndDialog(dialog, 1));
  EXPECT_FALSE(SetWindowTextA(dialog, "x"));
  EXPECT_FALSE(SetDlgItemTextA(dialog, 1000, "x"));
  // The buffer starts non-empty, so the empty string shows that GetWindowTextA cleared it even
  // though the control is gone.
  char text[16] = "untouched";
  EXPECT_EQ(GetWindowTextA(control, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(GetDlgItem(dialog, 1000), nullptr);
  EXPECT_EQ(GetDlgCtrlID(control), 0);
  EXPECT_EQ(SendMessageA(control, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x")), 0);
  EXPECT_FALSE(PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0));
  EXPECT_EQ(SetFocus(control), nullptr);
  RECT rect{1, 2, 3, 4};
  EXPECT_FALSE(GetWindowRect(dialog, &rect));
  EXPECT_FALSE(SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE));
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, dialog, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));  // its queued command went with it
  // A message built by hand for the dead window answers 0 and reaches no procedure, which the
  // empty g_commands confirms.
  message.hwnd = dialog;
  message.message = WM_COMMAND;
  message.wParam = IDCANCEL;
  EXPECT_EQ(DispatchMessageA(&message), 0);
  std::lock_guard<std::mutex> hold(g_seenLock);
  EXPECT_TRUE(g_commands.empty());
}

TEST_F(DialogManager, CancelThatDestroysTheDialogDuringItsOwnDispatch) {
  // The wait lets the dialog be pumped before the Cancel arrives. PumpUntilGone must then return
  // cleanly after ModelessProc has destroyed the dialog inside its own dispatch.
  OperatorExpectDialog(kProgressLike, {WaitMs(10), PressButton(IDCANCEL)});
  HWND dialog = CreateModeless(kProgressLike);
  PumpUntilGone(dialog, 5000);
  EXPECT_FALSE(IsWindow(dialog));
  std::lock_guard<std::mutex> hold(g_seenLock);
  EXPECT_EQ(g_commands, std::vector<int>{IDCANCEL});
}

// What CenterWindow does: the ui code's own, written here from its description.
void CenterLikeTheProduct(HWND window) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return;
  int width = GetSystemMetrics(SM_CXSCREEN);
  int height = GetSystemMetrics(SM_CYSCREEN);
  // Half the room left over. When the window is wider than the screen this is negative, and the
  // shift rounds down: (800 - 805) >> 1 = -5 >> 1 = -3.
  int left = (width - (rect.right - rect.left)) >> 1;
  int top = (height - (rect.bottom - rect.top)) >> 1;
  // SWP_NOSIZE keeps the size, so the zero width and height are ignored.
  SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE);
}

TEST_F(DialogManager, VirtualScreenWindowRectangles) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
  PortSetScreenSize(800, 600);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);

  HWND dialog = CreateModeless(kAddressLike);
  RECT rect;
  ASSERT_TRUE(GetWindowRect(dialog, &rect));
  // 158 x 181 dialog units in 8-point MS Sans Serif, plus frame and caption.
  EXPECT_EQ(rect.right - rect.left, 158 * 6 / 4 + 6);
  // Width: 158 * 6 / 4 = 237, plus a 6-pixel frame, gives 243. Height: 181 * 13 / 8 = 294 in
  // integer arithmetic, plus 6 for the frame and 19 for the caption, gives 319.
  EXPECT_EQ(rect.bottom - rect.top, 181 * 13 / 8 + 6 + 19);
  CenterLikeTheProduct(dialog);
  RECT centred;
  ASSERT_TRUE(GetWindowRect(dialog, &centred));
  // Centred on the 800-pixel screen: (800 - 243) >> 1 = 278.
  EXPECT_EQ(centred.left, (800 - 243) >> 1);
  EXPECT_EQ(centred.top, (600 - (rect.bottom - rect.top)) >> 1);
  EXPECT_EQ(centred.right - centred.left, 243);

  // A window wider than the screen gets a negative left edge.
  ASSERT_TRUE(SetWindowPos(dialog, nullptr, 5, 5, 805, 300, SWP_NOMOVE));
  // SWP_NOMOVE ignored the 5, 5 in that call, so only the size became 805 x 300.
  ASSERT_TRUE(GetWindowRect(dialog, &rect));
  EXPECT_EQ(rect.right - rect.left, 805);
  CenterLikeTheProduct(dialog);
  ASSERT_TRUE(GetWindowRect(dialog, &rect));
  // Left is (800 - 805) >> 1 = -3, and top is (600 - 300) >> 1 = 150.
  EXPECT_EQ(rect.left, -3);
  EXPECT_EQ(rect.top, 150);

  // Controls move with their dialog.
  RECT control;
  ASSERT_TRUE(GetWindowRect(GetDlgItem(dialog, 1000), &control));
  // The control starts 3 frame pixels plus 26 * 6 / 4 = 39 pixels in from the dialog's left edge.
  // Its width comes from converting each edge separately: 129 * 6 / 4 = 193, and 193 - 39 = 154.
  EXPECT_EQ(control.left, rect.left + 3 + 26 * 6 / 4);
  EXPECT_EQ(control.right - control.left, (26 + 103) * 6 / 4 - 26 * 6 / 4);

  DestroyWindow(dialog);
  // GetWindowRect fails on the destroyed dialog, so CenterLikeTheProduct returns before calling
  // SetWindowPos.
  CenterLikeTheProduct(dialog);  // the rectangle cannot be read: nothing happens
  EXPECT_FALSE(GetWindowRect(dialog, &rect));
}

TEST_F(DialogManager, ModelessDialogsOfTwoThreadsEachPumpTheirOwnQueue) {
  OperatorExpectDialog(kProgressLike, {WaitMs(30), PressButton(IDCANCEL)});
  OperatorExpectDialog(kProgressLike, {WaitMs(30), PressButton(IDCANCEL)});
  std::atomic<HWND> first{nullptr};
  std::atomic<bool> foreignSeen{false};
  // Each thread writes only its own slot, and the slots are read only after both joins.
  DWORD threads[2] = {0, 0};
  auto run = [&](int which) {
    threads[which] = GetCurrentThreadId();
    HWND dialog = CreateModeless(kProgressLike);
    if (which == 0) first.store(dialog);
    // The 5000-pass cap keeps a dialog that is never cancelled from hanging the test.
    for (int pass = 0; IsWindow(dialog) && pass < 5000; ++pass) {
      MSG message;
      // Thread 1 peeks without removing into thread 0's dialog. Any success would mean one thread
      // can see another thread's queue.
      if (which == 1 && first.load() != nullptr && PeekMessageA(&message, first.load(), 0, 0, PM_NOREMOVE)) {
        foreignSeen.store(true);  // another thread's messages are never ours
      }
      if (PeekMessageA(&message, dialog, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
      // Keeps moving the bar on every pass, so each record ends with a nonzero progressCount.
      SendDlgItemMessageA(dialog, 1010, PBM_SETPOS, pass % 101, 0);
      Sleep(1);
    }
  };
  std::thread a(run, 0);
  std::thread b(run, 1);
  a.join();
  b.join();
  EXPECT_FALSE(foreignSeen.load());
  std::vector<OperatorDialogRecord> records = OperatorDialogsOf(kProgressLike);
  ASSERT_EQ(records.size(), 2u);
  for (const OperatorDialogRecord& record : records) {
    EXPECT_TRUE(record.closed);
    EXPECT_FALSE(record.unexpected);
    EXPECT_GT(record.progressCount, 0u);
  }
  // The two dialogs were recorded on different threads; the check below then matches each Cancel
  // to a thread that made a dialog.
  EXPECT_NE(records[0].thread, records[1].thread);
  std::lock_guard<std::mutex> hold(g_seenLock);
  ASSERT_EQ(g_commandThreads.size(), 2u);
  // Each Cancel was handled by the thread that created its dialog.
  EXPECT_TRUE((g_commandThreads[0] == threads[0] && g_commandThreads[1] == threads[1]) ||
              (g_commandThreads[0] == threads[1] && g_commandThreads[1] == threads[0]));
}

struct TimerCall {
  HWND window;
  UINT message;
  UINT_PTR id;
};
// Not locked: timer procedures run on the thread that dispatches them, and in this test that is
// only the main thread.
std::vector<TimerCall> g_timerCalls;

void CALLBACK RecordTimer(HWND window, UINT message, UINT_PTR id, DWORD) {
  g_timerCalls.push_back({window, message, id});
}

// Sets the test clock to this many milliseconds past the start of the case.
void ClockAt(std::uint32_t ms) { PortSetClock(500000 + ms, 1); }

TEST_F(DialogManager, TimersComeDueAfterTheQueueOnceAPeriodAndEndWithKillTimerOrTheirWindow) {
  g_timerCalls.clear();
  ClockAt(0);
  HWND dialog = CreateModeless(kProgressLike);
  HWND other = CreateModeless(kNoticeLike);
  // With a window given, SetTimer answers the id it was passed.
  EXPECT_EQ(SetTimer(dialog, 7, 1000, RecordTimer), 7u);
  // A 1 ms period is raised to USER_TIMER_MINIMUM, so at 5 ms nothing is due yet, but by 500 ms
  // this timer is.
  EXPECT_EQ(SetTimer(other, 9, 1, nullptr), 9u);  // raised to USER_TIMER_MINIMUM
  MSG message;
  ClockAt(5);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) << "no timer is due yet";

  ClockAt(500);
  // The filter asks only for the dialog, whose 1000 ms timer is not yet due at 500 ms.
  EXPECT_FALSE(PeekMessageA(&message, dialog, 0, 0, PM_NOREMOVE)) << "only the other window's timer is due";
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.hwnd, other);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(message.wParam, 9u);
  EXPECT_EQ(message.lParam, 0);
  // The first KillTimer removes the timer; the second finds none and fails.
  EXPECT_TRUE(KillTimer(other, 9));
  EXPECT_FALSE(KillTimer(other, 9));

  // Three periods gone: one WM_TIMER, and only after what was posted.
  ClockAt(3500);
  // A posted message comes before a due timer, even though three periods of the timer have passed.
  ASSERT_TRUE(PostMessageA(dialog, WM_USER, 0, 0));
  ASSERT_TRUE(PeekMessageA(&message, dialog, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_USER));
  // WM_TIMER lies outside the WM_COMMAND..WM_COMMAND filter, so nothing is taken; the next peek,
  // without a filter, finds the timer.
  EXPECT_FALSE(PeekMessageA(&message, dialog, WM_COMMAND, WM_COMMAND, PM_REMOVE)) << "outside the filter";
  ASSERT_TRUE(PeekMessageA(&message, dialog, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageA(&message, dialog, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(message.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&message, dialog, 0, 0, PM_REMOVE)) << "one message however many periods";
  // The procedure takes it in place of the dialog's.
  DispatchMessageA(&message);
  // RecordTimer was called instead of the dialog's procedure, with the window, WM_TIMER and the
  // timer's id.
  ASSERT_EQ(g_timerCalls.size(), 1u);
  EXPECT_EQ(g_timerCalls[0].window, dialog);
  EXPECT_EQ(g_timerCalls[0].message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(g_timerCalls[0].id, 7u);
  // The next period counts from the taking.
  ClockAt(4000);
  // The timer was taken at 3500, so at 4000 only 500 of its 1000 ms have passed; at 4600, 1100
  // have passed and it is due again.
  EXPECT_FALSE(PeekMessageA(&message, dialog, 0, 0, PM_NOREMOVE));
  ClockAt(4600);
  EXPECT_TRUE(PeekMessageA(&message, dialog, 0, 0, PM_NOREMOVE));

  // Another thread neither sets a timer on the dialog nor sees its timers.
  UINT_PTR foreignSet = 1;
  BOOL foreignSeen = TRUE;
  std::thread([&] {
    MSG seen;
    // SetTimer on another thread's window fails and answers 0, and that thread's queue shows no
    // timer of the dialog.
    foreignSet = SetTimer(dialog, 8, 10, nullptr);
    foreignSeen = PeekMessageA(&seen, nullptr, 0, 0, PM_NOREMOVE);
  }).join();
  EXPECT_EQ(foreignSet, 0u);
  EXPECT_FALSE(foreignSeen);

  // A timer of the thread: a new id, no window.
  UINT_PTR own = SetTimer(nullptr, 0, 100, RecordTimer);
  // With no window, the id passed (0) is ignored and a new nonzero id is chosen.
  EXPECT_NE(own, 0u);
  DestroyWindow(dialog);
  DestroyWindow(other);
  // KillTimer fails for id 7, showing that DestroyWindow removed the window's timers; only the
  // thread timer is left to come due.
  EXPECT_FALSE(KillTimer(dialog, 7)) << "the window's timers went with it";
  ClockAt(9000);
  // The thread timer's 100 ms period has long passed by 9000. Its message has no window and
  // carries the chosen id in wParam.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.hwnd, nullptr);
  EXPECT_EQ(message.wParam, own);
  DispatchMessageA(&message);
  ASSERT_EQ(g_timerCalls.size(), 2u);
  EXPECT_EQ(g_timerCalls[1].id, own);
  EXPECT_TRUE(KillTimer(nullptr, own));
  // After KillTimer no timer remains, so nothing at all is due.
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  PortSetClock(0, 1);
}

TEST_F(DialogManager, MessageBoxFromAWorkerBlocksOnlyThatThread) {
  std::atomic<bool> boxReturned{false};
  std::atomic<bool> cancelWhileBoxOpen{false};
  // The box's answer waits 1000 ms, while the dialog's Cancel comes after 20 ms, so the Cancel
  // should be handled while the worker is still blocked.
  OperatorExpectMessageBox({WaitMs(1000), AnswerBox(IDOK)}, "worker");
  OperatorExpectDialog(kProgressLike, {WaitMs(20), PressButton(IDCANCEL)});
  int answer = 0;
  DWORD workerThread = 0;
  std::thread worker([&] {
    workerThread = GetCurrentThreadId();
    answer = MessageBoxA(nullptr, "from the worker", "Worker Box", MB_TASKMODAL);
    boxReturned.store(true);
  });
  while (OperatorMessageBoxes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The dialog is created only after the box has been recorded, so the box is certainly open while
  // this thread pumps.
  HWND dialog = CreateModeless(kProgressLike);
  PumpUntilGone(dialog, 5000);
  // True only if the dialog closed while MessageBoxA had not yet returned on the worker.
  cancelWhileBoxOpen.store(!boxReturned.load());
  worker.join();
  EXPECT_TRUE(cancelWhileBoxOpen.load());
  EXPECT_EQ(answer, IDOK);
  std::vector<OperatorBoxRecord> boxes = OperatorMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "from the worker");
  EXPECT_EQ(boxes[0].caption, "Worker Box");
  EXPECT_EQ(boxes[0].style, MB_TASKMODAL);
  EXPECT_EQ(boxes[0].thread, workerThread);
  EXPECT_FALSE(boxes[0].unexpected);
}

TEST_F(DialogManager, MessageBoxAnswersAndTheirRecord) {
  // A script entry is matched by a piece of the box's text: "second" matches the second box. The
  // entry with no arguments answers the first box with IDOK.
  OperatorExpectMessageBox({AnswerBox(IDCANCEL)}, "second");
  OperatorExpectMessageBox();
  EXPECT_EQ(MessageBoxA(nullptr, "first text", "One", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "the second text", nullptr, MB_OKCANCEL), IDCANCEL);
  // Unscripted boxes are marked unexpected and answered IDCANCEL when they offer Cancel, otherwise
  // IDOK.
  EXPECT_EQ(MessageBoxA(nullptr, "unexpected", "Three", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "unexpected", "Four", MB_OK), IDOK);
  std::vector<OperatorBoxRecord> boxes = OperatorMessageBoxes();
  ASSERT_EQ(boxes.size(), 4u);
  // A box with a null caption is recorded with the caption "Error".
  EXPECT_EQ(boxes[1].caption, "Error");  // no caption given
  EXPECT_FALSE(boxes[0].unexpected);
  EXPECT_FALSE(boxes[1].unexpected);
  EXPECT_TRUE(boxes[2].unexpected);
  EXPECT_TRUE(boxes[3].unexpected);
  // The sequence counts dialogs and boxes together; with no dialog here, the fourth box is 4.
  EXPECT_EQ(boxes[3].sequence, 4);
}

// The product's address dialog refuses a text with a box owned by the dialog and keeps it open.
INT_PTR CALLBACK RefusingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    SetFocus(GetDlgItem(dialog, 1000));
    return FALSE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    // 63 bytes hold at most 62 characters; a longer text is cut short and so never equals the
    // accepted address.
    char text[63];
    GetDlgItemTextA(dialog, 1000, text, sizeof text);
    if (std::strcmp(text, "10.1.0.123") != 0) {
      // The box is owned by the dialog, and returning TRUE without EndDialog keeps the dialog open
      // and puts the focus back into the field.
      MessageBoxA(dialog, "Invalid IP Address", "Error", MB_OK);
      SetFocus(GetDlgItem(dialog, 1000));
      return TRUE;
    }
  }
  return EndOnOkOrCancel(dialog, message, wParam) ? TRUE : FALSE;
}

TEST_F(DialogManager, StepsAfterARefusalWaitForTheBoxToBeAnswered) {
  // After the refusal, the remaining steps wait until the box has been answered. The right address
  // and the Enter then end the dialog with IDOK, so ShowModal answers 1.
  OperatorExpectDialog(kAddressLike, {TypeText(1000, "1.2.3"), PressButton(IDOK), TypeText(1000, "10.1.0.123"),
                                      ChooseEntry(1017, 0), PressEnter()});
  // No steps are given, so the box takes the default answer.
  OperatorExpectMessageBox({}, "Invalid");
  EXPECT_EQ(ShowModal(kAddressLike, RefusingProc), 1);
  std::vector<OperatorBoxRecord> boxes = OperatorMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].ownerTemplateId, kAddressLike);
  // The box comes second in the sequence, after the dialog's opening, and every scripted entry was
  // used.
  EXPECT_EQ(boxes[0].sequence, 2);  // after the dialog's opening
  EXPECT_TRUE(OperatorUnusedEntries().empty());
}

}  // namespace
