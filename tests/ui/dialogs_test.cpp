// The wizard's dialog procedures on the product's own templates, through the
// POSIX dialog manager with the scripted operator; CenterWindow on its virtual screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/random.h"
#include "common/text.h"
#include "digest/digest.h"
#include "tests/support/hooks.h"
#include "tests/support/operator.h"
#include "ui/ui.h"
#include "state/state.h"
#include "web/web.h"

namespace {

// SetUp passes these sizes to PortSetScreenSize, and ExpectCentred computes its expected edges
// from the same constants, so the two must agree; a test that sets another screen size cannot use
// ExpectCentred for its dialogs.
constexpr int kScreenWidth = 1024;  // the dialog manager's virtual screen unless a test sets another
constexpr int kScreenHeight = 768;

// Compared whole against control 1021 of the notice, so every CR LF line break and each double
// blank after a full stop must match the dialog's text exactly.
const char kExpectedWarning[] =
    "WARNING: Forcing a firmware upgrade on your ZEM\r\nwithout prior approval from your service provider or\r\n"
    "network administrator may cause interruption to your\r\nservice.  If your ZEM is managed by a service\r\n"
    "provider who retains administrative control of the\r\ndevice, please contact the service provider for\r\n"
    "authorization before proceeding.  In such cases, the\r\nmost current, approved for service firmware is\r\n"
    "automatically provided by your service provider without\r\nany onus on the end user to upgrade manually.";

// The help text of the credentials dialog is this head, then Banner(), then kHelpTail, joined with
// nothing between them: the head ends on an empty line and the tail opens with a line break.
const char kHelpHead[] =
    "This ZEM requires a password in order to be\r\nupgraded. If you do not have administrator's\r\n"
    "privileges for this unit, please contact your\r\nService Provider or network administrator,\r\n"
    "before proceeding.\r\n\r\nYou must provide the ZEM administrator's\r\npassword to upgrade. If you are the "
    "administrator\r\nand forgot the password, you may perform a\r\nfactory reset by entering # # # #, option "
    "51515#,\r\nand value 1 from a telephone connected to the\r\nunit to be upgraded.\r\n\r\n";
const char kHelpTail[] =
    "\r\nAll settings will revert to default values\r\nafter factory reset!  You may not be able to\r\n"
    "reestablish service after completing this upgrade\r\nwithout first reentering service configuration\r\n"
    "information.";

// Eleven asterisks a blank apart, two blanks, "Warning", two blanks, the asterisks again.
std::string Banner() {
  std::string stars;
  // The first star stands alone and the other ten each bring a blank before them, giving 1 + 10 ×
  // 2 = 21 characters.
  for (int i = 0; i < 11; ++i) stars += i == 0 ? "*" : " *";
  // 21 + 11 + 21 = 53 characters, the length the credentials test checks.
  return stars + "  Warning  " + stars;
}

// Packs four octets with the first one most significant, so Quad(10, 1, 0, 123) is 0x0A01007B; an
// argument above 255 would spill into its neighbour, so callers keep each one within 0..255.
std::uint32_t Quad(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// Looks the control up in the operator's record of one opening; when it is missing, a non-fatal
// failure is recorded and an empty string comes back, so the calling test still runs its remaining
// checks.
std::string ControlText(const OperatorDialogRecord& dialog, int id) {
  for (const OperatorControlRecord& control : dialog.controls) {
    if (control.id == id) return control.text;
  }
  ADD_FAILURE() << "dialog " << dialog.templateId << " has no control " << id;
  return std::string();
}

// The pointer points into dialog.controls and is valid only while that record lives, which is why
// the address tests keep each record in a named variable; null when no control has the id.
const OperatorControlRecord* FindControl(const OperatorDialogRecord& dialog, int id) {
  for (const OperatorControlRecord& control : dialog.controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

// Every dialog centres itself while it opens.
void ExpectCentred(const OperatorDialogRecord& dialog) {
  // With the 1024-wide screen and a dialog 300 wide, the expected left edge is (1024 - 300) >> 1 =
  // 362; the shift floors, the same rounding the CenterWindow tests below require.
  int width = dialog.rect.right - dialog.rect.left;
  int height = dialog.rect.bottom - dialog.rect.top;
  EXPECT_EQ((kScreenWidth - width) >> 1, dialog.rect.left) << "dialog " << dialog.templateId;
  EXPECT_EQ((kScreenHeight - height) >> 1, dialog.rect.top) << "dialog " << dialog.templateId;
}

// Runs the template modally from the port's module with no owner and a zero parameter, and returns
// what the procedure ended the dialog with: 1 for the accepting button and 0 for every way of
// leaving in these tests.
INT_PTR Show(int id, DLGPROC procedure) {
  return DialogBoxParamA(PortModuleHandle(), MAKEINTRESOURCEA(id), nullptr, procedure, 0);
}

// One opening of the template, checked for having been scripted and answered.
OperatorDialogRecord Only(int id) {
  std::vector<OperatorDialogRecord> openings = OperatorDialogsOf(id);
  EXPECT_EQ(1u, openings.size()) << "openings of dialog " << id;
  // With no opening the count check has already failed; returning an empty record keeps the caller
  // from reading openings[0] of an empty vector.
  if (openings.empty()) return OperatorDialogRecord{};
  EXPECT_FALSE(openings[0].unexpected);
  EXPECT_FALSE(openings[0].stalled);
  return openings[0];
}

class WizardDialogs : public testing::Test {
 protected:
  // Every test starts from the same globals: cleared operator scripts, the product name used in
  // captions, the version text at kVersionOffset in the image header, two PC addresses, and empty
  // results, so values accepted in one test cannot reach the next.
  void SetUp() override {
    OperatorReset();
    PortSetScreenSize(kScreenWidth, kScreenHeight);
    CopyText(FirmwareImage.ProductDisplayName, "ZEM-4200");
    // Zeroing the header first leaves the bytes after the copied version text zero.
    std::memset(FirmwareImage.header, 0, sizeof FirmwareImage.header);
    // The length argument limits the copy to the room between kVersionOffset and the header's end.
    CopyText(reinterpret_cast<char*>(FirmwareImage.header + kVersionOffset), kImageHeaderSize - kVersionOffset,
             "2.1.7");
    std::memset(&AuthState, 0, sizeof AuthState);
    std::memset(&DeviceInfo, 0, sizeof DeviceInfo);
    std::memset(LocalAddressList, 0, sizeof LocalAddressList);
    // Only the first two slots are filled; the next one stays zero, and a zero entry ends the list
    // the address dialog offers.
    LocalAddressList[0] = Quad(10, 77, 0, 1);
    LocalAddressList[1] = Quad(192, 168, 5, 20);
    ChosenLocalAddress = 0;
    DeviceAddress = 0;
    CopyText(DeviceAddressText, "");
    CopyText(TftpFileName, "");
  }
  // Every scripted dialog and message box must have been used; a leftover entry means a dialog the
  // test expected never opened.
  void TearDown() override { EXPECT_TRUE(OperatorUnusedEntries().empty()); }
};

// ---- CenterWindow --------------------------------------------------------------

INT_PTR CALLBACK Uncentred(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

RECT RectOf(HWND window) {
  // Left all zero when GetWindowRect fails, and that failure is recorded.
  RECT rect{};
  EXPECT_TRUE(GetWindowRect(window, &rect));
  return rect;
}

TEST_F(WizardDialogs, CenterWindowUsesTheFloorOfHalfTheDifference) {
  // A screen other than the fixture's 1024 × 768, so the expected edges below come from this size;
  // the Uncentred procedure only answers WM_INITDIALOG, so the only centring is done by the
  // explicit CenterWindow calls.
  PortSetScreenSize(800, 600);
  HWND dialog = CreateDialogParamA(PortModuleHandle(), MAKEINTRESOURCEA(kConnectingDialog), nullptr, Uncentred, 0);
  ASSERT_NE(nullptr, dialog);
  struct SizeCase {
    int width, height, left, top;
  };
  // Halving floors instead of truncating toward zero: 805 wide gives (800 - 805) / 2 = -2.5, so
  // -3; 601 high gives -0.5, so -1; 1 × 1 gives 799 / 2 and 599 / 2, so 399 and 299.
  const SizeCase cases[] = {
      {805, 300, -3, 150},  // wider than the screen: a negative edge, rounded down
      {243, 601, 278, -1},
      {800, 600, 0, 0},
      {1, 1, 399, 299},
  };
  for (const SizeCase& c : cases) {
    // Each case first moves the window off centre to 17, 23, so the position checked comes from
    // this CenterWindow call and not from the previous case.
    ASSERT_TRUE(SetWindowPos(dialog, nullptr, 17, 23, c.width, c.height, 0));
    CenterWindow(dialog);
    RECT rect = RectOf(dialog);
    EXPECT_EQ(c.left, rect.left) << c.width << " x " << c.height;
    EXPECT_EQ(c.top, rect.top) << c.width << " x " << c.height;
    EXPECT_EQ(c.width, rect.right - rect.left) << "the size is kept";
    EXPECT_EQ(c.height, rect.bottom - rect.top) << "the size is kept";
  }
  DestroyWindow(dialog);
}

TEST_F(WizardDialogs, CenterWindowLeavesAWindowWithoutRectangleAlone) {
  // Two windows: the live one shows whether a call on the destroyed handle, or on null, moves any
  // window at all.
  HWND other = CreateDialogParamA(PortModuleHandle(), MAKEINTRESOURCEA(kConnectingDialog), nullptr, Uncentred, 0);
  HWND gone = CreateDialogParamA(PortModuleHandle(), MAKEINTRESOURCEA(kConnectingDialog), nullptr, Uncentred, 0);
  ASSERT_TRUE(SetWindowPos(other, nullptr, 5, 7, 0, 0, SWP_NOSIZE));
  RECT before = RectOf(other);
  DestroyWindow(gone);
  CenterWindow(gone);
  CenterWindow(nullptr);
  RECT after = RectOf(other);
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.top, after.top);
  EXPECT_FALSE(IsWindow(gone));
  DestroyWindow(other);
}

// ---- notice 139 ------------------------------------------------------------------

struct WayOut {
  // Label printed with each failure of this way out.
  const char* name;
  OperatorStep step;
  // The value Show must return for this way out.
  INT_PTR result;
};

TEST_F(WizardDialogs, NoticeShowsTheWarningWithTheFocusOnCancel) {
  // The press only closes the dialog; the checks below read the caption, text, focus and default
  // button recorded at opening.
  OperatorExpectDialog(kNoticeDialog, {PressButton(IDOK)});
  EXPECT_EQ(1, Show(kNoticeDialog, NoticeDialogProc));
  OperatorDialogRecord notice = Only(kNoticeDialog);
  EXPECT_EQ("ZEM-4200 Firmware Upgrade", notice.caption);
  EXPECT_EQ(kExpectedWarning, ControlText(notice, 1021));
  // With both the focus and the default on Cancel, Enter leaves without continuing, as
  // NoticeWaysOut checks.
  EXPECT_EQ(IDCANCEL, notice.focusId);
  EXPECT_EQ(IDCANCEL, notice.defaultButtonId);
  ExpectCentred(notice);
}

TEST_F(WizardDialogs, NoticeWaysOut) {
  // Only Continue returns 1; Enter returns 0 because Cancel is the default button.
  const WayOut ways[] = {
      {"Continue", PressButton(IDOK), 1},
      {"Cancel", PressButton(IDCANCEL), 0},
      {"Enter: the default button is Cancel", PressEnter(), 0},
      {"Escape", PressEscape(), 0},
      {"close box", PressClose(), 0},
  };
  for (const WayOut& way : ways) {
    // Reset for each way, since Only expects a single opening of the template and each script is
    // used up by one opening.
    OperatorReset();
    OperatorExpectDialog(kNoticeDialog, {way.step});
    EXPECT_EQ(way.result, Show(kNoticeDialog, NoticeDialogProc)) << way.name;
    EXPECT_FALSE(Only(kNoticeDialog).stalled) << way.name;
  }
}

// ---- address entry 101 -------------------------------------------------------------

// Around the real procedure: after each OK, what the operator would meet next.
struct AfterOk {
  // Id of the control holding the focus once the procedure has handled OK.
  int focusId;
  // DeviceAddress at that moment; 0 while the typed address is being refused.
  std::uint32_t deviceAddress;
};
// A global, because a dialog procedure receives no pointer to the test; each test using it clears
// it first.
std::vector<AfterOk> g_afterOk;

INT_PTR CALLBACK WatchedAddressDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // A click on OK takes the focus to the button, as it does on Windows.
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) SetFocus(GetDlgItem(dialog, IDOK));
  INT_PTR answer = AddressDialogProc(dialog, message, wParam, lParam);
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    // Recorded after the real procedure has run, so it shows where that procedure left the focus
    // after refusing or accepting.
    g_afterOk.push_back(AfterOk{GetDlgCtrlID(GetFocus()), DeviceAddress});
  }
  return answer;
}

// What the pseudo-random generator gives for the first draw after seeding it.
std::string FileNameOfFirstDraw(unsigned seed) {
  // Reseeds the shared generator and uses up its first draw, so a caller must seed again with the
  // same value before Show for the dialog's draw to give this name.
  SeedSharedRandom(seed);
  char name[32];
  // The draw goes into the name in lower-case hexadecimal, after "/zem" and before ".bin".
  std::snprintf(name, sizeof name, "/zem%x.bin", static_cast<unsigned>(SharedRandom()));
  return name;
}

TEST_F(WizardDialogs, AddressDialogOpensWithItsTextsAndThePCsAddresses) {
  OperatorExpectDialog(kAddressDialog, {PressButton(IDCANCEL)});
  EXPECT_EQ(0, Show(kAddressDialog, AddressDialogProc));
  OperatorDialogRecord dialog = Only(kAddressDialog);
  EXPECT_EQ("ZEM-4200 Firmware Upgrade", dialog.caption);
  EXPECT_EQ("This program will upgrade your ZEM\r\nfirmware to:", ControlText(dialog, 1007));
  EXPECT_EQ(
      "To proceed, please provide the IP address\r\nof your ZEM. To find out the IP address\r\nof your ZEM, using a "
      "telephone handset,\r\nenter # # # #, option 110#, and write down\r\nthe value. For example, "
      "10.1.0.123\r\n\r\nPlease enter IP address of your ZEM:",
      ControlText(dialog, 1008));
  EXPECT_EQ("Version 2.1.7", ControlText(dialog, 1015));
  // Control 1017 lists the PC addresses in dotted form, in list order, with the first one
  // selected.
  const OperatorControlRecord* combo = FindControl(dialog, 1017);
  ASSERT_NE(nullptr, combo);
  EXPECT_EQ((std::vector<std::string>{"10.77.0.1", "192.168.5.20"}), combo->entries);
  EXPECT_EQ(0, combo->selection);
  // 1000 is the field the scripts type the device's address into.
  EXPECT_EQ(1000, dialog.focusId);
  EXPECT_EQ(IDOK, dialog.defaultButtonId);
  ExpectCentred(dialog);
  // Cancel sets nothing.
  EXPECT_EQ(0u, DeviceAddress);
  EXPECT_STREQ("", DeviceAddressText);
  EXPECT_STREQ("", TftpFileName);
}

TEST_F(WizardDialogs, AddressDialogShowsAllEightAddressesAndStopsAtAZeroEntry) {
  // Fills every slot; the size check below expects kLocalAddressCapacity to be eight.
  for (int i = 0; i < kLocalAddressCapacity; ++i) LocalAddressList[i] = Quad(10, 0, 0, static_cast<unsigned>(i + 1));
  OperatorExpectDialog(kAddressDialog, {PressEscape()});
  Show(kAddressDialog, AddressDialogProc);
  const OperatorDialogRecord full = Only(kAddressDialog);  // kept: combo points into it
  const OperatorControlRecord* combo = FindControl(full, 1017);
  ASSERT_NE(nullptr, combo);
  ASSERT_EQ(8u, combo->entries.size());
  EXPECT_EQ("10.0.0.8", combo->entries[7]);

  OperatorReset();
  // A zero at index 3 cuts the list to three entries although slots 4 to 7 are still non-zero.
  LocalAddressList[3] = 0;  // the list ends here
  OperatorExpectDialog(kAddressDialog, {PressEscape()});
  Show(kAddressDialog, AddressDialogProc);
  const OperatorDialogRecord shorter = Only(kAddressDialog);
  combo = FindControl(shorter, 1017);
  ASSERT_NE(nullptr, combo);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}), combo->entries);
}

TEST_F(WizardDialogs, AcceptedAddressSetsTheWizardState) {
  // Seeding with 41 again before Show makes the procedure's first draw the same number this helper
  // drew.
  std::string expectedName = FileNameOfFirstDraw(41);
  SeedSharedRandom(41);
  OperatorExpectDialog(kAddressDialog, {TypeText(1000, "010.001.000.123"), PressEnter()});
  EXPECT_EQ(1, Show(kAddressDialog, AddressDialogProc));
  EXPECT_EQ(Quad(10, 1, 0, 123), DeviceAddress);
  EXPECT_STREQ("010.001.000.123", DeviceAddressText);  // as typed
  // The combo is never touched, so its first selection picks LocalAddressList[0].
  EXPECT_EQ(LocalAddressList[0], ChosenLocalAddress);
  EXPECT_EQ(expectedName, TftpFileName);
  EXPECT_EQ(1, Only(kAddressDialog).result);
}

TEST_F(WizardDialogs, TheSecondComboEntryChoosesEntryOne) {
  OperatorExpectDialog(kAddressDialog, {TypeText(1000, "10.1.0.123"), ChooseEntry(1017, 1), PressButton(IDOK)});
  EXPECT_EQ(1, Show(kAddressDialog, AddressDialogProc));
  EXPECT_EQ(Quad(192, 168, 5, 20), ChosenLocalAddress);
}

TEST_F(WizardDialogs, RefusedAddressesShowTheBoxAndGiveTheFocusBack) {
  g_afterOk.clear();
  std::string expectedName = FileNameOfFirstDraw(7);
  SeedSharedRandom(7);
  OperatorExpectDialog(kAddressDialog, {TypeText(1000, "1.2.3"), PressButton(IDOK),
                                        TypeText(1000, "0.0.0.0"), PressButton(IDOK),
                                        TypeText(1000, "10.1.0.123"), PressButton(IDOK)});
  OperatorExpectMessageBox({AnswerBox(IDOK)}, "Invalid IP Address");
  OperatorExpectMessageBox({AnswerBox(IDOK)}, "Invalid IP Address");
  EXPECT_EQ(1, Show(kAddressDialog, WatchedAddressDialog));

  std::vector<OperatorBoxRecord> boxes = OperatorMessageBoxes();
  ASSERT_EQ(2u, boxes.size());
  for (const OperatorBoxRecord& box : boxes) {
    EXPECT_EQ("Invalid IP Address", box.text);
    EXPECT_EQ("Error", box.caption);
    EXPECT_EQ(MB_OK, box.style);
    EXPECT_EQ(kAddressDialog, box.ownerTemplateId);
  }
  ASSERT_EQ(3u, g_afterOk.size());
  // Both refusals hand the focus back to the address field and leave DeviceAddress at 0.
  for (int refused = 0; refused < 2; ++refused) {
    EXPECT_EQ(1000, g_afterOk[refused].focusId) << "refusal " << refused;
    EXPECT_EQ(0u, g_afterOk[refused].deviceAddress) << "refusal " << refused;
  }
  EXPECT_EQ(Quad(10, 1, 0, 123), DeviceAddress);
  EXPECT_STREQ("10.1.0.123", DeviceAddressText);
  // Refused tries draw no number: the accepted OK took the first.
  EXPECT_EQ(expectedName, TftpFileName);
}

TEST_F(WizardDialogs, WithoutAnyAddressOfThePCOkExplainsAndTheDialogStaysOpen) {
  // With every slot zero, the combo opens empty.
  std::memset(LocalAddressList, 0, sizeof LocalAddressList);
  // After the box is answered the script presses Cancel, so Show returns 0 even though the typed
  // address is valid.
  OperatorExpectDialog(kAddressDialog, {TypeText(1000, "10.1.0.123"), PressButton(IDOK), PressButton(IDCANCEL)});
  OperatorExpectMessageBox({AnswerBox(IDOK)}, "no network address");
  g_afterOk.clear();
  EXPECT_EQ(0, Show(kAddressDialog, WatchedAddressDialog));
  ASSERT_EQ(1u, g_afterOk.size());
  // After this box the focus moves to Cancel, not back to the address field.
  EXPECT_EQ(IDCANCEL, g_afterOk[0].focusId) << "only Cancel helps";
  OperatorDialogRecord dialog = Only(kAddressDialog);
  const OperatorControlRecord* combo = FindControl(dialog, 1017);
  ASSERT_NE(nullptr, combo);
  EXPECT_TRUE(combo->entries.empty());
  std::vector<OperatorBoxRecord> boxes = OperatorMessageBoxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(
      "This PC has no network address to offer. Connect it to the ZEM's network and start the upgrade again.",
      boxes[0].text);
  EXPECT_EQ("Error", boxes[0].caption);
  EXPECT_EQ(kAddressDialog, boxes[0].ownerTemplateId);
  // Nothing was accepted, so no name was drawn and no PC address was chosen.
  EXPECT_STREQ("", TftpFileName) << "nothing was accepted";
  EXPECT_EQ(0u, ChosenLocalAddress);
}

// ---- credentials 104 -------------------------------------------------------------

TEST_F(WizardDialogs, CredentialsOpenWithHelpAdminAndTheFocusInThePassword) {
  // Enter accepts here because OK is the default button.
  OperatorExpectDialog(kPasswordDialog, {TypeText(1005, "secret"), PressEnter()});
  EXPECT_EQ(1, Show(kPasswordDialog, PasswordDialogProc));
  OperatorDialogRecord dialog = Only(kPasswordDialog);
  EXPECT_EQ("Enter Password Information", dialog.caption);
  std::string help = ControlText(dialog, 1007);
  EXPECT_EQ(std::string(kHelpHead) + Banner() + kHelpTail, help);
  EXPECT_EQ(53u, Banner().size());
  // The user name field opens holding "admin".
  EXPECT_EQ("admin", ControlText(dialog, 1003));
  EXPECT_EQ("", ControlText(dialog, 1005));
  EXPECT_EQ(1005, dialog.focusId);
  EXPECT_EQ(IDOK, dialog.defaultButtonId);
  ExpectCentred(dialog);
  // OK copies both fields into AuthState.
  EXPECT_STREQ("admin", AuthState.username);
  EXPECT_STREQ("secret", AuthState.password);
}

TEST_F(WizardDialogs, EachOpeningStartsFromAdminAndAnEmptyPassword) {
  // Two scripts queue in order; the first opening uses the first and the second opening the
  // second.
  OperatorExpectDialog(kPasswordDialog, {TypeText(1003, "root"), TypeText(1005, "first"), PressButton(IDOK)});
  OperatorExpectDialog(kPasswordDialog, {PressButton(IDOK)});
  EXPECT_EQ(1, Show(kPasswordDialog, PasswordDialogProc));
  EXPECT_STREQ("root", AuthState.username);
  EXPECT_STREQ("first", AuthState.password);
  // The second opening shows "admin" and an empty password although AuthState now holds "root" and
  // "first", so the fields are not filled from AuthState.
  EXPECT_EQ(1, Show(kPasswordDialog, PasswordDialogProc));
  std::vector<OperatorDialogRecord> openings = OperatorDialogsOf(kPasswordDialog);
  ASSERT_EQ(2u, openings.size());
  EXPECT_EQ("admin", ControlText(openings[1], 1003));
  EXPECT_EQ("", ControlText(openings[1], 1005));
  // OK with the fields as they opened: an empty password is stored empty.
  EXPECT_STREQ("admin", AuthState.username);
  EXPECT_STREQ("", AuthState.password);
}

TEST_F(WizardDialogs, LongCredentialsAreCutTo126Characters) {
  // 127 'u' and 126 'p' followed by "XYZ": both are stored cut to 126 characters.
  const std::string user(127, 'u');
  const std::string password = std::string(126, 'p') + "XYZ";
  OperatorExpectDialog(kPasswordDialog,
                       {TypeText(1003, user.c_str()), TypeText(1005, password.c_str()), PressButton(IDOK)});
  EXPECT_EQ(1, Show(kPasswordDialog, PasswordDialogProc));
  EXPECT_EQ(std::string(126, 'u'), AuthState.username);
  EXPECT_EQ(std::string(126, 'p'), AuthState.password);
  // Realm stays empty, so the long texts were cut and did not run on past their own fields.
  EXPECT_STREQ("", AuthState.realm) << "the neighbouring field is untouched";
}

TEST_F(WizardDialogs, CancelledCredentialsLeaveTheRecordAsItWas) {
  CopyText(AuthState.username, "kept");
  CopyText(AuthState.password, "old");
  AuthState.nonceCount = 3;
  // A whole copy of the record, compared byte for byte after each way out.
  AuthStateRecord before = AuthState;
  const WayOut ways[] = {{"Cancel", PressButton(IDCANCEL), 0}, {"Escape", PressEscape(), 0}, {"close", PressClose(), 0}};
  for (const WayOut& way : ways) {
    OperatorReset();
    // Different texts are typed before leaving, so any copy of them into AuthState would change
    // the bytes compared below.
    OperatorExpectDialog(kPasswordDialog, {TypeText(1003, "other"), TypeText(1005, "typed"), way.step});
    EXPECT_EQ(0, Show(kPasswordDialog, PasswordDialogProc)) << way.name;
    EXPECT_EQ(0, std::memcmp(&before, &AuthState, sizeof before)) << way.name;
  }
}

// ---- confirmation 103 and success 111 ------------------------------------------------

TEST_F(WizardDialogs, ConfirmationShowsWhatTheAdapterReported) {
  // Each reported field is expected in its own box, 1002 to 1005; ProductName stays zeroed from
  // SetUp and is expected as the empty 1006.
  CopyText(DeviceInfo.SerialNumber, "SN-0042");
  CopyText(DeviceInfo.MacAddress, "00:11:22:33:44:55");
  CopyText(DeviceInfo.SoftwareVersion, "1.5.2");
  CopyText(DeviceInfo.HardwareVersion, "rev C");
  // ProductName left empty: its box is empty.
  OperatorExpectDialog(kConfirmDialog, {PressEnter()});
  EXPECT_EQ(1, Show(kConfirmDialog, ConfirmDialogProc));
  OperatorDialogRecord dialog = Only(kConfirmDialog);
  // The version in the caption is the text SetUp wrote into the image header.
  EXPECT_EQ("Confirm Upgrade to Ver. 2.1.7", dialog.caption);
  EXPECT_EQ(
      "The following information was extracted\r\nfrom your ZEM. Please click \"Upgrade\"\r\nif you would like to "
      "proceed. If you would\r\nlike to quit click \"Cancel\".",
      ControlText(dialog, 1007));
  EXPECT_EQ("SN-0042", ControlText(dialog, 1002));
  EXPECT_EQ("00:11:22:33:44:55", ControlText(dialog, 1003));
  EXPECT_EQ("1.5.2", ControlText(dialog, 1004));
  EXPECT_EQ("rev C", ControlText(dialog, 1005));
  EXPECT_EQ("", ControlText(dialog, 1006));
  EXPECT_EQ(IDOK, dialog.focusId) << "the first tab stop, Upgrade";
  EXPECT_EQ(IDOK, dialog.defaultButtonId);
  ExpectCentred(dialog);
}

TEST_F(WizardDialogs, SuccessShowsTheAddressAsTypedAndTheNewVersion) {
  // Kept with its leading zeros; the caption must repeat it exactly as typed.
  CopyText(DeviceAddressText, "010.001.000.123");
  CopyText(DeviceInfo.SoftwareVersion, "2.1.7");
  OperatorExpectDialog(kSuccessDialog, {PressEnter()});
  EXPECT_EQ(1, Show(kSuccessDialog, SuccessDialogProc));
  OperatorDialogRecord dialog = Only(kSuccessDialog);
  EXPECT_EQ("ZEM@010.001.000.123 Upgrade Successful!", dialog.caption);
  EXPECT_EQ("Your ZEM has been successfully\r\nupgraded to the version shown\r\nbelow.", ControlText(dialog, 1007));
  EXPECT_EQ("2.1.7", ControlText(dialog, 1004));
  EXPECT_EQ(IDOK, dialog.focusId);
  EXPECT_EQ(IDOK, dialog.defaultButtonId);
  ExpectCentred(dialog);
}

TEST_F(WizardDialogs, ConfirmationAndSuccessWaysOut) {
  struct Case {
    int id;
    DLGPROC procedure;
    WayOut way;
  };
  const Case cases[] = {
      {kConfirmDialog, ConfirmDialogProc, {"Upgrade", PressButton(IDOK), 1}},
      {kConfirmDialog, ConfirmDialogProc, {"Cancel", PressButton(IDCANCEL), 0}},
      {kConfirmDialog, ConfirmDialogProc, {"Escape", PressEscape(), 0}},
      {kSuccessDialog, SuccessDialogProc, {"OK", PressButton(IDOK), 1}},
      {kSuccessDialog, SuccessDialogProc, {"Escape", PressEscape(), 0}},
      {kSuccessDialog, SuccessDialogProc, {"close box", PressClose(), 0}},
  };
  for (const Case& c : cases) {
    OperatorReset();
    // Each case resets the operator and scripts a single opening, since every Show uses up one
    // script.
    OperatorExpectDialog(c.id, {c.way.step});
    EXPECT_EQ(c.way.result, Show(c.id, c.procedure)) << c.id << " " << c.way.name;
  }
}

}  // namespace
