// The dialog manager of the POSIX build: dialogs and their controls built from
// the templates in resources/, one message queue per thread, the modal loop,
// control messages, focus, message boxes and a virtual screen. What the
// operator sees and does is the business of a front end (port/frontend.h).
//
// Window handles are opaque numbers that are never reused, so a call on a
// destroyed window finds nothing and fails instead of touching freed memory.
// One lock guards every window and queue; dialog procedures and front ends are
// always called with the lock released, since they call back in.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "port/frontend.h"
#include "port/system.h"
#include "port/win32.h"
#include "resources/dialog_defs.h"

namespace {

// 8-point MS Sans Serif: 6 x 13 pixels per character cell, 4 x 8 dialog units.
constexpr LONG DluToPixelsX(int units) { return units * 6 / 4; }
// Vertical dialog units: 8 units make one 13-pixel cell, and the product is truncated, so 5 units
// give 65/8 = 8 pixels. The horizontal conversion above works the same way with 4 units to 6
// pixels, so 10 units give 15.
constexpr LONG DluToPixelsY(int units) { return units * 13 / 8; }
// Added on both sides of a dialog's width and height, and once to the left and top offset of every
// control on screen.
constexpr LONG kFrameWidth = 3;     // dialog frame, each side
// Added only to the height and to the top offset of controls, since the caption sits above the
// client area.
constexpr LONG kCaptionHeight = 19; // caption bar
// One character cell in dialog units must come out as exactly one cell in pixels, or every
// template would be laid out at the wrong size.
static_assert(DluToPixelsX(4) == 6 && DluToPixelsY(8) == 13, "base units of the dialog font");

// Windows' edit boxes take up to 30000 characters unless told otherwise; no control here holds more.
constexpr std::size_t kTextLimit = 30000;

// The view's fields are the control's state; its rectangle is kept relative to the
// dialog's client area and turned into screen coordinates for a view.
struct PortControl : PortControlView {
  // Set by DestroyWindow on a single control. The entry stays in the dialog's vector, so the other
  // controls keep their addresses, but Find, GetDlgItem and PortViewDialog skip it.
  bool destroyed;
};

// One dialog window, owned by g_dialogs under its handle. Its thread is the creating thread, and
// the messages, focus and timers posted for it live in that thread's PortThreadState.
struct PortDialog {
  UINT_PTR handle;
  int templateId;
  DLGPROC procedure;
  DWORD thread;
  bool modal;
  bool visible;
  // Set by EndDialog together with result. DialogBoxParamA reads result only when this is set, and
  // returns -1 otherwise.
  bool ended;
  // Set once DestroyWindow starts. A second DestroyWindow then returns FALSE, and PostMessageA and
  // SetTimer refuse the dialog.
  bool destroying;
  bool announced;  // the front end has been told it opened
  INT_PTR result;
  std::string caption;
  RECT rect;  // window rectangle, screen coordinates
  std::vector<PortControl> controls;
  // Id of the first DefPushButton in the template, or -1. When it is -1, Enter falls back to IDOK.
  int defaultButton;
};

// One SetTimer entry in its thread's list. PeekMessageA makes a WM_TIMER from it once elapse
// milliseconds have passed since startedAt.
struct PortTimer {
  UINT_PTR window;  // 0: a timer of the thread
  UINT_PTR id;
  DWORD elapse;
  TIMERPROC procedure;
  // Compared by unsigned subtraction, so the due check still holds when timeGetTime wraps. Started
  // at 0xFFFFFF00 with now at 0x100 gives 0x200 elapsed.
  DWORD startedAt;  // the period runs from here
};

// Per-thread state that ThreadState creates on first use and never removes. It holds the
// posted-message queue, the timers, the next thread-timer id and the focused window handle.
struct PortThreadState {
  std::deque<MSG> queue;
  std::vector<PortTimer> timers;
  // Ids for timers without a window start at 1 and only grow.
  UINT_PTR nextThreadTimer = 1;
  // Every read goes through Find, so the handle of a window that is gone reads as no focus.
  UINT_PTR focus = 0;
};

struct WindowRef {
  PortDialog* dialog = nullptr;
  PortControl* control = nullptr;  // null: the dialog itself
};

std::mutex g_lock;
// Each dialog lives in its own heap object, so it stays at a fixed address while other entries are
// added or erased. A WindowRef taken under the lock therefore stays valid while the lock is held.
std::map<UINT_PTR, std::unique_ptr<PortDialog>> g_dialogs;
// Lets Find reach a control's dialog in one lookup. Entries are erased when the control or its
// dialog is destroyed.
std::map<UINT_PTR, UINT_PTR> g_controlOwner;  // control handle -> dialog handle
std::map<DWORD, std::unique_ptr<PortThreadState>> g_threads;
// Steps by 4 for each dialog and control. A dialog at 0x10000 with two controls gives them 0x10004
// and 0x10008.
UINT_PTR g_nextHandle = 0x10000;
// Atomic, so the front end can be set and read without g_lock. Each reader loads it once and uses
// that one pointer.
std::atomic<const PortFrontEnd*> g_frontEnd{nullptr};

HWND AsHwnd(UINT_PTR handle) { return reinterpret_cast<HWND>(handle); }
UINT_PTR AsHandle(HWND window) { return reinterpret_cast<UINT_PTR>(window); }

// Lock held.
PortThreadState& ThreadState(DWORD thread) {
  // operator[] inserts an empty slot for an unknown thread, which is then filled. Every call
  // therefore returns a live state, and map nodes do not move, so the reference stays valid.
  std::unique_ptr<PortThreadState>& slot = g_threads[thread];
  if (!slot) slot.reset(new PortThreadState);
  return *slot;
}

// Lock held.
WindowRef Find(HWND window) {
  // Dialogs are looked up first, then controls through their owner. A null handle, an unknown
  // handle or a destroyed control gives an empty ref.
  WindowRef ref;
  if (window == nullptr) return ref;
  UINT_PTR handle = AsHandle(window);
  auto dialog = g_dialogs.find(handle);
  if (dialog != g_dialogs.end()) {
    ref.dialog = dialog->second.get();
    return ref;
  }
  auto owner = g_controlOwner.find(handle);
  if (owner == g_controlOwner.end()) return ref;
  auto parent = g_dialogs.find(owner->second);
  if (parent == g_dialogs.end()) return ref;
  // A control marked destroyed never matches, so only live controls fill the ref.
  for (PortControl& control : parent->second->controls) {
    if (AsHandle(control.handle) == handle && !control.destroyed) {
      ref.dialog = parent->second.get();
      ref.control = &control;
    }
  }
  return ref;
}

// The text a control shows: a drop-down list shows its selected entry.
std::string ControlText(const PortControl& control) {
  if (control.kind == ControlKind::ComboBox) {
    // A selection of -1, or one past the end of the list, reads as empty text.
    if (control.selection >= 0 && static_cast<std::size_t>(control.selection) < control.entries.size()) {
      return control.entries[static_cast<std::size_t>(control.selection)];
    }
    return std::string();
  }
  return control.text;
}

// Reads at most kTextLimit characters, so a longer text is cut there, and null reads as empty.
std::string Bounded(const char* text) {
  if (text == nullptr) return std::string();
  std::size_t length = strnlen(text, kTextLimit);
  return std::string(text, length);
}

// A null buffer or a capacity of zero or less writes nothing and gives 0. Otherwise the result is
// what CopyText returns for that capacity.
int CopyOut(const std::string& text, LPSTR buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  return static_cast<int>(CopyText(buffer, static_cast<std::size_t>(capacity), text.c_str()));
}

// Front-end notifications, gathered under the lock and delivered after it is released.
struct Pending {
  HWND dialog = nullptr;
  bool any = false;
  PortChange change{PortEvent::Caption, 0, 0, 0, nullptr};
  std::string text;
};

// Records nothing until the front end has been told the dialog opened. Each call replaces what was
// queued before, so only the last change of one locked section is delivered.
void Queue(Pending& pending, const PortDialog& dialog, PortEvent event, int control, long value = 0,
           long value2 = 0, const std::string& text = std::string()) {
  if (!dialog.announced) return;
  pending.dialog = AsHwnd(dialog.handle);
  pending.any = true;
  // The text pointer stays null here; Deliver points it into pending.text just before the call.
  pending.change = PortChange{event, control, value, value2, nullptr};
  pending.text = text;
}

// Runs after the lock is released. It does nothing when nothing was queued or when no front end
// with a changed callback is set.
void Deliver(Pending& pending) {
  if (!pending.any) return;
  const PortFrontEnd* frontEnd = g_frontEnd.load();
  if (frontEnd == nullptr || frontEnd->changed == nullptr) return;
  pending.change.text = pending.text.c_str();
  frontEnd->changed(pending.dialog, pending.change);
}

// Offsets the client-relative rectangle by frame and caption. A dialog at (100, 50) with a control
// at (6, 13) gives a screen left of 100+3+6 = 109 and a top of 50+3+19+13 = 85.
RECT ControlScreenRect(const PortDialog& dialog, const PortControl& control) {
  LONG left = dialog.rect.left + kFrameWidth;
  LONG top = dialog.rect.top + kFrameWidth + kCaptionHeight;
  return RECT{left + control.rect.left, top + control.rect.top, left + control.rect.right,
              top + control.rect.bottom};
}

// Lock held. The control message handling of the common controls that the product uses.
LRESULT ControlMessage(PortDialog& dialog, PortControl& control, UINT message, WPARAM wParam, LPARAM lParam,
                       Pending& pending) {
  // The text messages apply to every kind of control; the messages of each kind come after.
  switch (message) {
    case WM_SETTEXT: {
      std::string text = Bounded(reinterpret_cast<LPCSTR>(lParam));
      if (control.kind == ControlKind::ComboBox) {
        // A drop-down list cannot show a text of its own; it selects a matching entry.
        for (std::size_t i = 0; i < control.entries.size(); ++i) {
          // The last matching entry wins. With no match the selection stays as it was and is
          // reported again unchanged.
          if (control.entries[i] == text) control.selection = static_cast<int>(i);
        }
        Queue(pending, dialog, PortEvent::ComboSelect, control.id, control.selection);
        return TRUE;
      }
      control.text = text;
      Queue(pending, dialog, PortEvent::ControlText, control.id, 0, 0, control.text);
      return TRUE;
    }
    case WM_GETTEXT:
      // wParam is the capacity of the caller's buffer and lParam the buffer itself.
      return CopyOut(ControlText(control), reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(ControlText(control).size());
    default:
      break;
  }
  if (control.kind == ControlKind::ComboBox) {
    switch (message) {
      case CB_ADDSTRING: {
        // A null string adds no entry and gives CB_ERR.
        if (lParam == 0) return CB_ERR;
        control.entries.push_back(Bounded(reinterpret_cast<LPCSTR>(lParam)));
        Queue(pending, dialog, PortEvent::ComboAdd, control.id, 0, 0, control.entries.back());
        // Returns the new entry's index, so the first entry added is 0.
        return static_cast<LRESULT>(control.entries.size() - 1);
      }
      case CB_RESETCONTENT:
        control.entries.clear();
        control.selection = -1;
        Queue(pending, dialog, PortEvent::ComboSelect, control.id, -1);
        return 0;
      case CB_SETCURSEL: {
        // An out-of-range index, -1 included, clears the selection. Only a valid index is
        // returned; CB_ERR is returned otherwise.
        INT_PTR index = static_cast<INT_PTR>(wParam);
        bool valid = index >= 0 && static_cast<std::size_t>(index) < control.entries.size();
        control.selection = valid ? static_cast<int>(index) : -1;
        Queue(pending, dialog, PortEvent::ComboSelect, control.id, control.selection);
        return valid ? index : CB_ERR;
      }
      case CB_GETCURSEL:
        return control.selection >= 0 ? control.selection : CB_ERR;
      case CB_GETCOUNT:
        return static_cast<LRESULT>(control.entries.size());
      case CB_GETLBTEXTLEN:
      // Both check the index first. CB_GETLBTEXTLEN only returns the length; CB_GETLBTEXT also
      // copies the entry with its terminator.
      case CB_GETLBTEXT: {
        INT_PTR index = static_cast<INT_PTR>(wParam);
        if (index < 0 || static_cast<std::size_t>(index) >= control.entries.size()) return CB_ERR;
        const std::string& entry = control.entries[static_cast<std::size_t>(index)];
        if (message == CB_GETLBTEXT) {
          // As on Windows the caller's buffer must hold the entry (CB_GETLBTEXTLEN + 1).
          if (lParam == 0) return CB_ERR;
          std::memcpy(reinterpret_cast<char*>(lParam), entry.c_str(), entry.size() + 1);
        }
        return static_cast<LRESULT>(entry.size());
      }
      default:
        // Other combo-box messages are accepted and answer 0.
        return 0;
    }
  }
  if (control.kind == ControlKind::Progress) {
    // Pins a value to the current range. With 0..100, 150 becomes 100 and -5 becomes 0.
    auto clamp = [&control](long value) {
      if (value < control.rangeLow) return static_cast<long>(control.rangeLow);
      if (value > control.rangeHigh) return static_cast<long>(control.rangeHigh);
      return value;
    };
    switch (message) {
      case PBM_SETRANGE:
      case PBM_SETRANGE32: {
        // The old range, low in the low word and high in the high word, is packed before the
        // fields change.
        LRESULT previous = MAKELPARAM(control.rangeLow, control.rangeHigh);
        if (message == PBM_SETRANGE) {
          // PBM_SETRANGE carries both ends as unsigned 16-bit halves of lParam; PBM_SETRANGE32
          // takes them whole from wParam and lParam.
          control.rangeLow = LOWORD(lParam);
          control.rangeHigh = HIWORD(lParam);
        } else {
          control.rangeLow = static_cast<int>(wParam);
          control.rangeHigh = static_cast<int>(lParam);
        }
        // The position is pulled into the new range. At 80, a new range of 0..50 moves it to 50.
        control.position = static_cast<int>(clamp(control.position));
        Queue(pending, dialog, PortEvent::ProgressRange, control.id, control.rangeLow, control.rangeHigh);
        return previous;
      }
      case PBM_SETPOS:
      case PBM_DELTAPOS: {
        LRESULT previous = control.position;
        // wParam is narrowed to int first, so a negative delta stays negative. PBM_DELTAPOS with
        // -10 at position 30 gives 20.
        long wanted = static_cast<long>(static_cast<int>(wParam));
        if (message == PBM_DELTAPOS) wanted += control.position;
        control.position = static_cast<int>(clamp(wanted));
        Queue(pending, dialog, PortEvent::ProgressPos, control.id, control.position);
        return previous;
      }
      case PBM_GETPOS:
        return control.position;
      default:
        return 0;
    }
  }
  // Any other kind of control accepts the message and answers 0.
  return 0;
}

// Calls the dialog procedure with the lock released. 0 when the dialog is gone.
INT_PTR CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The procedure pointer is copied under the lock and called after release, because procedures
  // call back into functions that take the lock. A control handle gives 0.
  DLGPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    WindowRef ref = Find(window);
    if (ref.dialog == nullptr || ref.control != nullptr) return 0;
    procedure = ref.dialog->procedure;
  }
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

// The platform's part of a command: WM_COMMAND from a control, as a click sends it.
INT_PTR SendCommand(HWND dialog, int id) {
  // The command is sent at once, with the id in the low word and 0, the click notification, in the
  // high word. The control handle is null when the id names no live control.
  HWND control = GetDlgItem(dialog, id);
  return CallProcedure(dialog, WM_COMMAND, static_cast<WPARAM>(static_cast<WORD>(id)),
                       reinterpret_cast<LPARAM>(control));
}

// Enter presses the focused push button, else the template's default push button,
// else IDOK; Escape is IDCANCEL.
void DialogKey(HWND dialog, WPARAM key) {
  int command = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    WindowRef ref = Find(dialog);
    if (ref.dialog == nullptr) return;
    if (key == VK_ESCAPE) {
      command = IDCANCEL;
    } else if (key == VK_RETURN) {
      // A focused push button of this same dialog overrides the default. Focus on another dialog,
      // or on a control that is not a push button, leaves the default.
      command = ref.dialog->defaultButton >= 0 ? ref.dialog->defaultButton : IDOK;
      WindowRef focus = Find(AsHwnd(ThreadState(ref.dialog->thread).focus));
      if (focus.dialog == ref.dialog && focus.control != nullptr && IsPushButton(focus.control->kind)) {
        command = focus.control->id;
      }
    }
  }
  // Sent only after the lock is released, since the procedure may call back in. Keys other than
  // Enter and Escape give 0 and do nothing.
  if (command != 0) SendCommand(dialog, command);
}

// A message for a dialog: its procedure first, then the platform's dialog handling.
LRESULT DialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN) {
    // Keys never reach the procedure: the platform turns them into commands.
    DialogKey(dialog, wParam);
    return 0;
  }
  // A nonzero answer means the procedure handled the message, and its value is returned as it is.
  INT_PTR answer = CallProcedure(dialog, message, wParam, lParam);
  if (answer != 0) return answer;
  // An unhandled close becomes IDCANCEL, the same command Escape gives.
  if (message == WM_CLOSE) {
    SendCommand(dialog, IDCANCEL);
    return 0;
  }
  Pending pending;
  LRESULT result = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    WindowRef ref = Find(dialog);
    if (ref.dialog == nullptr) return 0;
    // The dialog's own text is its caption; a control's text goes through ControlMessage instead.
    if (message == WM_SETTEXT) {
      ref.dialog->caption = Bounded(reinterpret_cast<LPCSTR>(lParam));
      Queue(pending, *ref.dialog, PortEvent::Caption, 0, 0, 0, ref.dialog->caption);
      result = TRUE;
    } else if (message == WM_GETTEXT) {
      result = CopyOut(ref.dialog->caption, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    } else if (message == WM_GETTEXTLENGTH) {
      result = static_cast<LRESULT>(ref.dialog->caption.size());
    }
  }
  Deliver(pending);
  return result;
}

// Only integer resource ids are accepted; a string template name gives null.
HWND CreateDialogWindow(LPCSTR templateName, DLGPROC procedure, LPARAM parameter, bool modal) {
  if (templateName == nullptr || !IS_INTRESOURCE(templateName)) return nullptr;
  int id = static_cast<int>(reinterpret_cast<UINT_PTR>(templateName));
  const DialogDef* def = PortSystemInUse().dialogTemplate(id);
  if (def == nullptr) return nullptr;

  HWND window = nullptr;
  HWND firstTabStop = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Built under the lock, so handles come from g_nextHandle without a race and Find sees the
    // dialog only once it is complete.
    std::unique_ptr<PortDialog> dialog(new PortDialog);
    dialog->handle = g_nextHandle;
    g_nextHandle += 4;
    dialog->templateId = def->id;
    dialog->procedure = procedure;
    dialog->thread = GetCurrentThreadId();
    dialog->modal = modal;
    dialog->visible = false;
    dialog->ended = false;
    dialog->destroying = false;
    dialog->announced = false;
    dialog->result = 0;
    dialog->caption = Bounded(def->caption);
    // The template gives the client size, and frame and caption are added to it. A 200 x 100 unit
    // dialog becomes 300+6 = 306 by 162+6+19 = 187 pixels.
    LONG left = DluToPixelsX(def->x);
    LONG top = DluToPixelsY(def->y);
    dialog->rect = RECT{left, top, left + DluToPixelsX(def->width) + 2 * kFrameWidth,
                        top + DluToPixelsY(def->height) + 2 * kFrameWidth + kCaptionHeight};
    dialog->defaultButton = -1;
    for (std::size_t i = 0; i < def->controlCount; ++i) {
      const ControlDef& source = def->controls[i];
      PortControl control;
      control.handle = AsHwnd(g_nextHandle);
      g_nextHandle += 4;
      control.id = source.id;
      control.kind = source.kind;
      control.flags = source.flags;
      // The address control shows four empty fields whatever its window name says.
      bool showsTemplateText = source.kind != ControlKind::IpAddress && source.kind != ControlKind::Icon &&
                               source.kind != ControlKind::ComboBox;
      control.text = showsTemplateText ? Bounded(source.text) : std::string();
      control.selection = -1;
      control.rangeLow = 0;
      control.rangeHigh = 100;
      control.position = 0;
      // Right and bottom convert the summed units, so each edge is rounded once. x 5 with width 10
      // gives left 7 and right 90/4 = 22.
      control.rect = RECT{DluToPixelsX(source.x), DluToPixelsY(source.y), DluToPixelsX(source.x + source.width),
                          DluToPixelsY(source.y + source.height)};
      control.destroyed = false;
      // Only the first DefPushButton in template order becomes the default.
      if (source.kind == ControlKind::DefPushButton && dialog->defaultButton < 0) dialog->defaultButton = source.id;
      // The first control with the tab-stop flag is passed to WM_INITDIALOG as the control to
      // focus.
      if (firstTabStop == nullptr && (source.flags & kTabStop) != 0) firstTabStop = control.handle;
      g_controlOwner[AsHandle(control.handle)] = dialog->handle;
      dialog->controls.push_back(control);
    }
    window = AsHwnd(dialog->handle);
    // Creates the thread's state now, so lookups through the dialog's thread find it.
    ThreadState(dialog->thread);
    g_dialogs[dialog->handle] = std::move(dialog);
  }

  // Runs with the lock released. A nonzero answer asks for focus on the first tab stop, which is
  // given only if the dialog still exists.
  INT_PTR answer = CallProcedure(window, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), parameter);
  if (answer != 0 && firstTabStop != nullptr && IsWindow(window)) SetFocus(firstTabStop);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    WindowRef ref = Find(window);
    // If WM_INITDIALOG destroyed the dialog, a modal caller still gets the handle, and
    // DialogBoxParamA then finds it gone and returns -1. A modeless caller gets null.
    if (ref.dialog == nullptr) return modal ? window : nullptr;
    // A modal dialog is visible from the start; a modeless one waits for ShowWindow.
    if (modal) ref.dialog->visible = true;
    // From here on, Queue reports changes. The front end learns of the opening after the lock is
    // released.
    ref.dialog->announced = true;
  }
  const PortFrontEnd* frontEnd = g_frontEnd.load();
  if (frontEnd != nullptr && frontEnd->opened != nullptr) frontEnd->opened(window);
  return window;
}

}  // namespace

// ---- the front end's calls -----------------------------------------------------------
void PortSetFrontEnd(const PortFrontEnd* frontEnd) { g_frontEnd.store(frontEnd); }

// Fills the view under the lock, so the front end gets one consistent snapshot. focusId is the
// focused control's id, 0 when the dialog itself has focus, and -1 otherwise.
bool PortViewDialog(HWND window, PortDialogView* view) {
  if (view == nullptr) return false;
  std::lock_guard<std::mutex> hold(g_lock);
  WindowRef ref = Find(window);
  if (ref.dialog == nullptr || ref.control != nullptr) return false;
  const PortDialog& dialog = *ref.dialog;
  view->handle = window;
  view->templateId = dialog.templateId;
  view->modal = dialog.modal;
  view->visible = dialog.visible;
  view->thread = dialog.thread;
  view->caption = dialog.caption;
  view->defaultButtonId = dialog.defaultButton;
  view->rect = dialog.rect;
  view->focusId = -1;
  UINT_PTR focus = ThreadState(dialog.thread).focus;
  if (focus == dialog.handle) view->focusId = 0;
  view->controls.clear();
  for (const PortControl& control : dialog.controls) {
    if (control.destroyed) continue;
    if (AsHandle(control.handle) == focus) view->focusId = control.id;
    // Copies the view part of the control, then replaces its text with what the control shows and
    // its rectangle with screen coordinates.
    PortControlView item = control;
    item.text = ControlText(control);
    item.rect = ControlScreenRect(dialog, control);
    view->controls.push_back(item);
  }
  return true;
}

// Posts rather than sends, so the command reaches the procedure on the dialog's thread when its
// loop next takes messages.
BOOL PortPressButton(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  return PostMessageA(dialog, WM_COMMAND, static_cast<WPARAM>(static_cast<WORD>(id)),
                      reinterpret_cast<LPARAM>(button));
}

// The key goes to the focused window when that window is in this dialog. SendMessageA then hands a
// control's key on to its dialog.
BOOL PortPressKey(HWND dialog, int virtualKey) {
  HWND target = dialog;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    WindowRef ref = Find(dialog);
    if (ref.dialog == nullptr) return FALSE;
    WindowRef focus = Find(AsHwnd(ThreadState(ref.dialog->thread).focus));
    if (focus.dialog == ref.dialog) target = AsHwnd(ThreadState(ref.dialog->thread).focus);
  }
  return PostMessageA(target, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 0);
}

BOOL PortPressClose(HWND dialog) { return PostMessageA(dialog, WM_CLOSE, 0, 0); }

// ---- the Win32 calls ------------------------------------------------------------------
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) { return TRUE; }

// Returns -1 when the template cannot be built, and also when the dialog goes away without
// EndDialog.
INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND, DLGPROC procedure, LPARAM parameter) {
  HWND dialog = CreateDialogWindow(templateName, procedure, parameter, true);
  if (dialog == nullptr) return -1;
  bool askedToClose = false;
  // The dialog is checked under the lock before each message; the loop stops once it is gone,
  // ended or being destroyed.
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(g_lock);
      WindowRef ref = Find(dialog);
      if (ref.dialog == nullptr || ref.dialog->ended || ref.dialog->destroying) break;
    }
    MSG message;
    // Takes any message of this thread, not only this dialog's, so other windows and thread timers
    // keep running during the modal loop.
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
      continue;
    }
    const PortFrontEnd* frontEnd = g_frontEnd.load();
    if (frontEnd != nullptr && frontEnd->modalIdle != nullptr) {
      frontEnd->modalIdle(dialog);
    } else if (!askedToClose) {
      // Nobody to answer: the dialog is closed as with its close box.
      askedToClose = true;
      PortPressClose(dialog);
    } else {
      // Reached on a later idle pass when the posted close left the dialog open; the result is
      // then 0.
      EndDialog(dialog, 0);
    }
  }
  INT_PTR result = -1;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    WindowRef ref = Find(dialog);
    if (ref.dialog == nullptr) return -1;
    // EndDialog's result is used only when the dialog was ended; a dialog that was only destroyed
    // keeps -1.
    if (ref.dialog->ended) result = ref.dialog->result;
  }
  // A modal dialog is destroyed here, by the loop, not by EndDialog.
  DestroyWindow(dialog);
  return result;
}

// IsWindow turns a handle that is already gone into null.
HWND CreateDialogParamA(HINSTANCE, LPCSTR templateName, HWND, DLGPROC procedure, LPARAM parameter) {
  HWND dialog = CreateDialogWindow(templateName, procedure, parameter, false);
  return IsWindow(dialog) ? dialog : nullptr;
}

// Only marks the dialog. A modal dialog's loop then destroys it; a modeless one is hidden and
// stays until DestroyWindow.
BOOL EndDialog(HWND window, INT_PTR result) {
  Pending pending;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    WindowRef ref = Find(window);
    if (ref.dialog == nullptr || ref.control != nullptr) return FALSE;
    ref.dialog->ended = true;
    ref.dialog->result = result;
    if (!ref.dialog->modal && ref.dialog->visible) {
      ref.dialog->visible = false;
      Queue(pending, *ref.dialog, PortEvent::Hidden, 0);
    }
  }
  Deliver(pending);
  return TRUE;
}

// Any command other than SW_HIDE shows the dialog. Returns the visibility before the call, and
// reports only a real change.
BOOL ShowWindow(HWND window, int command) {
  Pending pending;
  BOOL wasVisible = FALSE;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    WindowRef ref = Find(window);
    if (ref.dialog == nullptr || ref.control != nullptr) return FALSE;
    wasVisible = ref.dialog->visible ? TRUE : FALSE;
    bool show = command != SW_HIDE;
    if (show != ref.dialog->visible) {
      ref.dialog->visible = show;
      Queue(pending, *ref.dialog, show ? PortEvent::Shown : PortEvent::Hidden, 0);
    }
  }
  Deliver(pending);
  return wasVisible;
}

// A control is only marked destroyed. A dialog goes in three steps: it is marked destroying under
// the lock, then closed and WM_DESTROY run with the lock released, then its focus, queued
// messages, timers and control owners are removed.
BOOL DestroyWindow(HWND window) {
  INT_PTR result = 0;
  bool announced = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    WindowRef ref = Find(window);
    if (ref.dialog == nullptr) return FALSE;
    if (ref.control != nullptr) {
      ref.control->destroyed = true;
      g_controlOwner.erase(AsHandle(ref.control->handle));
      return TRUE;
    }
    // A second call made while the first is between steps finds destroying set and returns FALSE.
    if (ref.dialog->destroying) return FALSE;
    ref.dialog->destroying = true;
    ref.dialog->visible = false;
    announced = ref.dialog->announced;
    // The front end's closed callback is given -1 when the dialog was never ended.
    result = ref.dialog->ended ? ref.dialog->result : -1;
  }
  const PortFrontEnd* frontEnd = g_frontEnd.load();
  if (announced && frontEnd != nullptr && frontEnd->closed != nullptr) frontEnd->closed(window, result);
  CallProcedure(window, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_dialogs.find(AsHandle(window));
    // Looked up again, because the lock was released in between.
    if (found == g_dialogs.end()) return TRUE;
    PortDialog& dialog = *found->second;
    PortThreadState& state = ThreadState(dialog.thread);
    auto belongs = [&dialog](UINT_PTR handle) {
      if (handle == dialog.handle) return true;
      for (const PortControl& control : dialog.controls) {
        if (AsHandle(control.handle) == handle) return true;
      }
      return false;
    };
    if (belongs(state.focus)) state.focus = 0;
    // Posted messages for the dialog or its controls are dropped, so none of them is delivered to
    // a handle that no longer exists.
    for (auto message = state.queue.begin(); message != state.queue.end();) {
      if (belongs(AsHandle(message->hwnd))) {
        message = state.queue.erase(message);
      } else {
        ++message;
      }
    }
    // Window timers of the dialog are removed; thread timers, whose window is 0, stay.
    state.timers.erase(std::remove_if(state.timers.begin(), state.timers.end(),
                                      [&belongs](const PortTimer& timer) { return timer.window != 0 && belongs(timer.window); }),
                       state.timers.end());
    for (const PortControl& control : dialog.controls) g_controlOwner.erase(AsHandle(control.handle));
    g_dialogs.erase(found);
  }
  return TRUE;
}

// True for a live dialog and for a live control, because Find returns the owning dialog for
// either.
BOOL IsWindow(HWND window) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Find(window).dialog != nullptr ? TRUE : FALSE;
}

// Null text is sent as empty. The result is TRUE when WM_SETTEXT gave a nonzero answer.
BOOL SetWindowTextA(HWND window, LPCSTR text) {
  return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : "")) != 0 ? TRUE
                                                                                                       : FALSE;
}

// Clears the buffer first, so a window that is gone leaves an empty string. Reads the text
// directly under the lock, so the dialog procedure is never asked.
int GetWindowTextA(HWND window, LPSTR text, int capacity) {
  if (text != nullptr && capacity > 0) text[0] = '\0';
  std::lock_guard<std::mutex> hold(g_lock);
  WindowRef ref = Find(window);
  if (ref.dialog == nullptr) return 0;
  return CopyOut(ref.control != nullptr ? ControlText(*ref.control) : ref.dialog->caption, text, capacity);
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control != nullptr ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int capacity) {
  if (text != nullptr && capacity > 0) text[0] = '\0';
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return 0;
  return static_cast<UINT>(GetWindowTextA(control, text, capacity));
}

// Only a dialog handle is searched; a control handle or an unknown id gives null. The first live
// control with the id wins.
HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> hold(g_lock);
  WindowRef ref = Find(dialog);
  if (ref.dialog == nullptr || ref.control != nullptr) return nullptr;
  for (const PortControl& control : ref.dialog->controls) {
    if (control.id == id && !control.destroyed) return control.handle;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  std::lock_guard<std::mutex> hold(g_lock);
  WindowRef ref = Find(window);
  return ref.control != nullptr ? ref.control->id : 0;
}

// Control messages are handled in place under the lock, and the front end is told after release.
// Dialog messages, and keys sent to a control, go to DialogMessage with the lock released, since
// it calls the procedure.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Pending pending;
  LRESULT result = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    WindowRef ref = Find(window);
    if (ref.dialog == nullptr) return 0;
    if (ref.control != nullptr) {
      if (message == WM_KEYDOWN) {
        window = AsHwnd(ref.dialog->handle);  // the dialog takes its controls' keys
      } else {
        result = ControlMessage(*ref.dialog, *ref.control, message, wParam, lParam, pending);
        // Null marks the message as handled, so it is not passed to DialogMessage.
        window = nullptr;
      }
    }
  }
  if (window == nullptr) {
    Deliver(pending);
    return result;
  }
  return DialogMessage(window, message, wParam, lParam);
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  return control != nullptr ? SendMessageA(control, message, wParam, lParam) : 0;
}

// A null window posts to the calling thread's queue. A window posts to its dialog's thread, and a
// dialog being destroyed refuses the message.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> hold(g_lock);
  DWORD thread = GetCurrentThreadId();
  if (window != nullptr) {
    WindowRef ref = Find(window);
    if (ref.dialog == nullptr || ref.dialog->destroying) return FALSE;
    thread = ref.dialog->thread;
  }
  MSG posted{};
  posted.hwnd = window;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  posted.time = timeGetTime();
  ThreadState(thread).queue.push_back(posted);
  return TRUE;
}

// Returns the previous focus only if that window still exists. Null clears the focus without
// telling the front end.
HWND SetFocus(HWND window) {
  Pending pending;
  HWND previous = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    PortThreadState& state = ThreadState(GetCurrentThreadId());
    if (Find(AsHwnd(state.focus)).dialog != nullptr) previous = AsHwnd(state.focus);
    if (window == nullptr) {
      state.focus = 0;
      return previous;
    }
    WindowRef ref = Find(window);
    // Like the platform's focus, it belongs to a thread: another thread's window cannot take it here.
    if (ref.dialog == nullptr || ref.dialog->thread != GetCurrentThreadId()) return nullptr;
    state.focus = AsHandle(window);
    // The front end hears the focused control's id, or 0 when the dialog itself takes focus.
    Queue(pending, *ref.dialog, PortEvent::Focus, ref.control != nullptr ? ref.control->id : 0);
  }
  Deliver(pending);
  return previous;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> hold(g_lock);
  PortThreadState& state = ThreadState(GetCurrentThreadId());
  return Find(AsHwnd(state.focus)).dialog != nullptr ? AsHwnd(state.focus) : nullptr;
}

// Posted messages come first, in order. A filter of 0..0 takes every message, and a window filter
// also takes messages for that dialog's controls.
BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  if (message == nullptr) return FALSE;
  std::lock_guard<std::mutex> hold(g_lock);
  UINT_PTR wanted = 0;
  if (window != nullptr) {
    WindowRef ref = Find(window);
    if (ref.dialog == nullptr) return FALSE;
    wanted = AsHandle(window);
  }
  PortThreadState& state = ThreadState(GetCurrentThreadId());
  for (auto waiting = state.queue.begin(); waiting != state.queue.end(); ++waiting) {
    if (filterMin != 0 || filterMax != 0) {
      if (waiting->message < filterMin || waiting->message > filterMax) continue;
    }
    if (wanted != 0) {
      WindowRef target = Find(waiting->hwnd);
      bool forWindow = AsHandle(waiting->hwnd) == wanted ||
                       (target.dialog != nullptr && target.dialog->handle == wanted);
      if (!forWindow) continue;
    }
    *message = *waiting;
    // The function returns right after the erase, so the invalidated iterator is never advanced.
    if ((remove & PM_REMOVE) != 0) state.queue.erase(waiting);
    return TRUE;
  }
  // Nothing else waits for the caller: a due timer, in the order they were set.
  if ((filterMin != 0 || filterMax != 0) && (WM_TIMER < filterMin || WM_TIMER > filterMax)) return FALSE;
  DWORD now = timeGetTime();
  for (PortTimer& timer : state.timers) {
    if (wanted != 0) {
      WindowRef target = Find(AsHwnd(timer.window));
      bool forWindow = timer.window == wanted || (target.dialog != nullptr && target.dialog->handle == wanted);
      if (!forWindow) continue;
    }
    // Not yet due: the period runs elapse ms from startedAt. A timer started at 1000 with elapse
    // 500 is due from 1500 on.
    if (now - timer.startedAt < timer.elapse) continue;
    MSG due{};
    due.hwnd = AsHwnd(timer.window);
    due.message = WM_TIMER;
    due.wParam = timer.id;
    // The timer procedure travels in lParam, so DispatchMessageA can call it directly.
    due.lParam = reinterpret_cast<LPARAM>(timer.procedure);
    due.time = now;
    *message = due;
    // Only removal restarts the period; a peek without PM_REMOVE leaves the timer due.
    if ((remove & PM_REMOVE) != 0) timer.startedAt = now;
    return TRUE;
  }
  return FALSE;
}

// Makes no character messages; it only reports whether the message was a key-down.
BOOL TranslateMessage(const MSG* message) {
  return message != nullptr && message->message == WM_KEYDOWN ? TRUE : FALSE;
}

// A WM_TIMER carrying a procedure calls that procedure with the current time and skips the window.
// Any other message without a window is dropped.
LRESULT DispatchMessageA(const MSG* message) {
  if (message == nullptr) return 0;
  if (message->message == WM_TIMER && message->lParam != 0) {
    TIMERPROC procedure = reinterpret_cast<TIMERPROC>(message->lParam);
    procedure(message->hwnd, WM_TIMER, message->wParam, timeGetTime());
    return 0;
  }
  if (message->hwnd == nullptr) return 0;
  return SendMessageA(message->hwnd, message->message, message->wParam, message->lParam);
}

// elapse is clamped to USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM. A thread timer ignores the given id
// and takes the next one from its thread's counter. A window timer keeps the caller's id and needs
// a live window of the calling thread.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
  if (elapse > USER_TIMER_MAXIMUM) elapse = USER_TIMER_MAXIMUM;
  PortThreadState& state = ThreadState(GetCurrentThreadId());
  if (window == nullptr) {
    id = state.nextThreadTimer++;
  } else {
    WindowRef ref = Find(window);
    if (ref.dialog == nullptr || ref.dialog->destroying || ref.dialog->thread != GetCurrentThreadId()) return 0;
  }
  PortTimer timer{AsHandle(window), id, elapse, procedure, timeGetTime()};
  // Setting a timer again with the same window and id replaces it and restarts its period.
  for (PortTimer& existing : state.timers) {
    if (existing.window == timer.window && existing.id == id) {
      existing = timer;
      return id;
    }
  }
  state.timers.push_back(timer);
  return id;
}

// Searches only the calling thread's list, so a timer set on another thread gives FALSE.
BOOL KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<PortTimer>& timers = ThreadState(GetCurrentThreadId()).timers;
  for (auto timer = timers.begin(); timer != timers.end(); ++timer) {
    if (timer->window == AsHandle(window) && timer->id == id) {
      timers.erase(timer);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard<std::mutex> hold(g_lock);
  WindowRef ref = Find(window);
  if (ref.dialog == nullptr) return FALSE;
  *rect = ref.control != nullptr ? ControlScreenRect(*ref.dialog, *ref.control) : ref.dialog->rect;
  return TRUE;
}

int GetSystemMetrics(int index) {
  int width = 0, height = 0;
  PortSystemInUse().screenSize(&width, &height);
  if (index == SM_CXSCREEN) return width;
  if (index == SM_CYSCREEN) return height;
  return 0;
}

// Changes only the stored rectangle and reports nothing to the front end. A control's rectangle is
// in client coordinates, a dialog's in screen coordinates. Only SWP_NOSIZE and SWP_NOMOVE are
// looked at.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
  std::lock_guard<std::mutex> hold(g_lock);
  WindowRef ref = Find(window);
  if (ref.dialog == nullptr) return FALSE;
  RECT& rect = ref.control != nullptr ? ref.control->rect : ref.dialog->rect;
  LONG width = rect.right - rect.left;
  LONG height = rect.bottom - rect.top;
  if ((flags & SWP_NOSIZE) == 0) {
    width = cx;
    height = cy;
  }
  if ((flags & SWP_NOMOVE) == 0) {
    rect.left = x;
    rect.top = y;
  }
  // Under SWP_NOSIZE the old size is kept, so moving a 300-wide dialog to x 40 gives a right edge
  // of 340.
  rect.right = rect.left + width;
  rect.bottom = rect.top + height;
  return TRUE;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // A missing caption reads "Error", as on the platform.
  const char* shownCaption = caption != nullptr ? caption : "Error";
  const char* shownText = text != nullptr ? text : "";
  const PortFrontEnd* frontEnd = g_frontEnd.load();
  if (frontEnd != nullptr && frontEnd->messageBox != nullptr) {
    return frontEnd->messageBox(owner, shownText, shownCaption, type);
  }
  // Without a front end the message goes to standard error and the answer is IDOK, whatever
  // buttons type asks for.
  std::fprintf(stderr, "[%s] %s\n", shownCaption, shownText);
  return IDOK;
}
