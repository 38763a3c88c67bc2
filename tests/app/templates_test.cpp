// The main dialog's three layouts, the version dialog and the About box,
// opened from the program's own resources: every control with its class,
// style and text, and the arrangement the layouts promise, measured on the
// running window system.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cwctype>
#include <string>
#include <vector>

#include "dialog_ids.h"
#include "window.h"

namespace {

// Several kinds share one window class and differ only in style bits: PUSH, CHECK and GROUP are
// all buttons, while TEXT, RIGHT, CENTRE and ICON are all statics. CheckKind therefore compares
// both class and style.
enum Kind { PUSH, CHECK, GROUP, TEXT, RIGHT, CENTRE, EDIT, BAR, COMBO, LIST, ICON };
// One bit per layout, so that a row can belong to several: S | A is 6, which matches a check of
// layout S (6 & 2 is 2), while a row with A alone gives 4 & 2, which is 0, and must be missing
// there.
enum { M = 1, S = 2, A = 4 };

// One expected control. CheckLayout reads a row in two ways: as a full description where the
// layout's bit is set, and as a demand that the control be absent where it is not.
struct Control {
  int id;
  Kind kind;
  int layouts;
  int group;  // the group box it sits in, 0 for none
  // The control's own WS_VISIBLE bit in the template. A row with false still has to exist and
  // still has to fit inside its group.
  bool visible;
  bool enabled;
};

// The main templates; text checks are separate, since InitDialogTexts
// replaces most of them.
const Control kMain[] = {
    {IDOK, PUSH, M | S | A, 0, true, true},
    {IDC_START, PUSH, M | S | A, 0, true, false},
    {IDC_CURRENT_VERSION_LABEL, TEXT, M | S | A, IDC_VERSION_GROUP, true, true},
    {IDC_UPGRADE_VERSION_LABEL, TEXT, M | S | A, IDC_VERSION_GROUP, true, true},
    {IDC_CURRENT_VERSION, EDIT, M | S | A, IDC_VERSION_GROUP, true, true},
    {IDC_UPGRADE_VERSION, EDIT, M | S | A, IDC_VERSION_GROUP, true, true},
    {IDC_TASK_PROGRESS, BAR, M | S | A, 0, true, true},
    {IDC_STATUS_TEXT, EDIT, M | S | A, 0, true, true},
    {IDC_TOTAL_PROGRESS, BAR, S | A, 0, true, true},
    {IDC_SHOW_DETAILS, PUSH, S | A, IDC_VERSION_GROUP, true, true},
    {IDC_VERSION_GROUP, GROUP, S | A, 0, true, true},
    {IDC_DOWNLOAD_OPTIONS_GROUP, GROUP, S | A, 0, true, true},
    {IDC_FORMAT_DATA_AREA, CHECK, S | A, IDC_DOWNLOAD_OPTIONS_GROUP, true, true},
    {IDC_DISCONNECT_WARNING, CENTRE, S | A, 0, false, true},
    {IDC_FULL_MEDIA_ERASE, CHECK, A, IDC_DOWNLOAD_OPTIONS_GROUP, true, true},
    {IDC_LANGUAGE_LABEL, TEXT, A, IDC_DOWNLOAD_OPTIONS_GROUP, true, true},
    {IDC_LANGUAGE_COMBO, COMBO, A, IDC_DOWNLOAD_OPTIONS_GROUP, true, true},
    {IDC_FILE_SYSTEM_LABEL, TEXT, A, IDC_DOWNLOAD_OPTIONS_GROUP, true, true},
    {IDC_FILE_SYSTEM_COMBO, COMBO, A, IDC_DOWNLOAD_OPTIONS_GROUP, true, true},
    {IDC_DOWNLOAD_DETAILS, PUSH, A, 0, true, false},
    {IDC_UPDATER_INFO_GROUP, GROUP, A, 0, true, true},
    {IDC_UPDATER_VERSION_LABEL, TEXT, A, IDC_UPDATER_INFO_GROUP, true, true},
    {IDC_UPDATER_VERSION_VALUE, RIGHT, A, IDC_UPDATER_INFO_GROUP, true, true},
    {IDC_BASE_SDK_LABEL, TEXT, A, IDC_UPDATER_INFO_GROUP, true, true},
    {IDC_UPDATER_SDK_VALUE, RIGHT, A, IDC_UPDATER_INFO_GROUP, true, true},
    {IDC_USB_VID_PID_LABEL, TEXT, A, IDC_UPDATER_INFO_GROUP, true, true},
    {IDC_USB_VID_PID_VALUE, RIGHT, A, IDC_UPDATER_INFO_GROUP, true, true},
    {IDC_BOUND_RESOURCES_LABEL, TEXT, A, IDC_UPDATER_INFO_GROUP, true, true},
    {IDC_BOUND_RESOURCES_VALUE, RIGHT, A, IDC_UPDATER_INFO_GROUP, true, true},
    {IDC_DATA_AREA_GROUP, GROUP, A, 0, true, true},
    {IDC_DATA_DRIVE_LABEL, TEXT, A, IDC_DATA_AREA_GROUP, true, true},
    {IDC_DATA_CAPACITY_VALUE, RIGHT, A, IDC_DATA_AREA_GROUP, true, true},
    {IDC_FREE_SPACE_LABEL, TEXT, A, IDC_DATA_AREA_GROUP, true, true},
    {IDC_FREE_SPACE_VALUE, TEXT, A, IDC_DATA_AREA_GROUP, true, true},
    {IDC_DATA_FS_LABEL, TEXT, A, IDC_DATA_AREA_GROUP, true, true},
    {IDC_DATA_FS_VALUE, RIGHT, A, IDC_DATA_AREA_GROUP, true, true},
    {IDC_SECTOR_SIZE_LABEL, TEXT, A, IDC_DATA_AREA_GROUP, true, true},
    {IDC_SECTOR_SIZE_VALUE, RIGHT, A, IDC_DATA_AREA_GROUP, true, true},
    {IDC_SECTOR_COUNT_LABEL, TEXT, A, IDC_DATA_AREA_GROUP, true, true},
    {IDC_SECTOR_COUNT_VALUE, RIGHT, A, IDC_DATA_AREA_GROUP, true, true},
    {IDC_DEVICE_DETAILS_GROUP, GROUP, A, 0, true, true},
    {IDC_CHIP_ID_LABEL, TEXT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_CHIP_ID_VALUE, RIGHT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_ROM_REV_LABEL, TEXT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_ROM_REV_VALUE, RIGHT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_EXTERNAL_RAM_LABEL, TEXT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_EXTERNAL_RAM_VALUE, RIGHT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_VIRTUAL_RAM_LABEL, TEXT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_VIRTUAL_RAM_VALUE, RIGHT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_SERIAL_NUMBER_LABEL, TEXT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_SERIAL_NUMBER_VALUE, TEXT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_DEVICE_MODE_LABEL, TEXT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_DEVICE_MODE_VALUE, RIGHT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_PROTOCOL_VERSION_LABEL, TEXT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_PROTOCOL_VERSION_VALUE, RIGHT, A, IDC_DEVICE_DETAILS_GROUP, true, true},
    {IDC_MEDIA_DETAILS_GROUP, GROUP, A, 0, true, true},
    {IDC_MEDIA_TYPE_LABEL, TEXT, A, IDC_MEDIA_DETAILS_GROUP, true, true},
    {IDC_MEDIA_TYPE_VALUE, RIGHT, A, IDC_MEDIA_DETAILS_GROUP, true, true},
    {IDC_CHIP_SELECTS_LABEL, TEXT, A, IDC_MEDIA_DETAILS_GROUP, false, true},
    {IDC_CHIP_SELECTS_VALUE, TEXT, A, IDC_MEDIA_DETAILS_GROUP, true, true},
    {IDC_MANUFACTURER_LABEL, TEXT, A, IDC_MEDIA_DETAILS_GROUP, false, true},
    {IDC_MANUFACTURER_VALUE, TEXT, A, IDC_MEDIA_DETAILS_GROUP, true, true},
    {IDC_CELL_TYPE_LABEL, TEXT, A, IDC_MEDIA_DETAILS_GROUP, false, true},
    {IDC_CELL_TYPE_VALUE, TEXT, A, IDC_MEDIA_DETAILS_GROUP, true, true},
    {IDC_NAND_ID_LABEL, TEXT, A, IDC_MEDIA_DETAILS_GROUP, false, true},
    {IDC_NAND_ID_VALUE, RIGHT, A, IDC_MEDIA_DETAILS_GROUP, true, true},
    {IDC_CAPACITY_LABEL, TEXT, A, IDC_MEDIA_DETAILS_GROUP, false, true},
    {IDC_CAPACITY_VALUE, RIGHT, A, IDC_MEDIA_DETAILS_GROUP, true, true},
    {IDC_PAGE_SIZE_LABEL, TEXT, A, IDC_MEDIA_DETAILS_GROUP, false, true},
    {IDC_PAGE_SIZE_VALUE, RIGHT, A, IDC_MEDIA_DETAILS_GROUP, true, true},
};

// The rows carry A only because the test passes A to CheckLayout; a row with another bit would be
// expected to be missing.
const Control kVersion[] = {
    {IDC_CURRENT_GROUP, GROUP, A, 0, true, true},
    {IDC_CURRENT_LIST, LIST, A, IDC_CURRENT_GROUP, true, true},
    {IDC_UPGRADE_GROUP, GROUP, A, 0, true, true},
    {IDC_UPGRADE_LIST, LIST, A, IDC_UPGRADE_GROUP, true, true},
    {IDOK, PUSH, A, 0, true, true},
};

// No row names a group, so no two of these controls may overlap at all.
const Control kAbout[] = {
    {IDC_ABOUT_ICON, ICON, A, 0, true, true},   {IDC_ABOUT_PRODUCT, TEXT, A, 0, true, true},
    {IDC_ABOUT_VERSION, TEXT, A, 0, true, true}, {IDC_ABOUT_NOTICE, TEXT, A, 0, true, true},
    {IDOK, PUSH, A, 0, true, true},
};

// Answers TRUE to WM_INITDIALOG, which lets the system set the first focus, and FALSE to the rest,
// which leaves them to the default dialog handling. Nothing fills in or changes a control, so the
// tests see the template as it was compiled.
INT_PTR CALLBACK QuietProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Owns one modeless dialog for the length of a scope. When the template is not found or the dialog
// cannot be created, Get() returns null, so a test asserts on it before using the items.
class Opened {
 public:
  explicit Opened(int templateId) {
    // The progress bar and list view classes must be registered first: a dialog whose template
    // names an unknown window class normally fails to be created.
    INITCOMMONCONTROLSEX init = {sizeof(init), ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&init);
    // Type 5 is RT_DIALOG. The null module means the running executable, so the templates have to
    // be linked into the test program itself.
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(templateId), MAKEINTRESOURCEW(5));
    if (res) {
      auto tmpl = static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(nullptr, res)));
      // The call returns once WM_INITDIALOG has been handled, so the controls can be measured at
      // once and no message loop is needed.
      m_window = CreateDialogIndirectParamW(nullptr, tmpl, nullptr, QuietProc, 0);
    }
  }
  ~Opened() {
    if (m_window) DestroyWindow(m_window);
  }
  HWND Get() const { return m_window; }
  // Null when the dialog has no control with this id; CheckLayout relies on that to prove a
  // control absent.
  HWND Item(int id) const { return GetDlgItem(m_window, id); }

 private:
  HWND m_window = nullptr;
};

// Window class names are not case sensitive, and the system reports them as they were registered.
// Lowering them turns "SysListView32" into "syslistview32", the form CheckKind compares with.
std::wstring Lower(const wchar_t* s) {
  std::wstring r(s);
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(c));
  return r;
}

std::wstring ClassOf(HWND w) {
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  return Lower(name);
}

// Text beyond 255 characters is cut off, so an expected text must be shorter than that to be
// compared whole.
std::wstring TextOf(HWND w) {
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  return text;
}

// GetWindowRect answers in screen coordinates. The null source window stands for the screen, and
// the rectangle is passed as its two corner points, hence the 2.
RECT ClientRectOf(HWND dialog, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<LPPOINT>(&r), 2);
  return r;
}

// Shared edges count as inside, so a control may touch the border of its group.
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

// Edges that merely touch do not overlap: spans 0 to 10 and 10 to 20 fail the test b.left <
// a.right, since 10 is not less than 10.
bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

void CheckKind(HWND control, Kind kind) {
  DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
  std::wstring cls = ClassOf(control);
  switch (kind) {
    case PUSH:
      EXPECT_EQ(cls, L"button");
      // The button types are numbers, not flags. BS_PUSHBUTTON is 0 and BS_DEFPUSHBUTTON is 1, so
      // this accepts both and refuses check boxes (3 for the automatic one) and group boxes (7).
      EXPECT_LE(style & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
      break;
    case CHECK:
      EXPECT_EQ(cls, L"button");
      EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_AUTOCHECKBOX));
      break;
    case GROUP:
      EXPECT_EQ(cls, L"button");
      EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_GROUPBOX));
      break;
    case TEXT:
    case RIGHT:
    case CENTRE:
    case ICON: {
      EXPECT_EQ(cls, L"static");
      DWORD type = style & SS_TYPEMASK;
      // These are also numbers within the mask, with SS_LEFT being 0, so only a comparison for
      // equality can tell them apart.
      DWORD want = kind == TEXT ? SS_LEFT : kind == RIGHT ? SS_RIGHT : kind == CENTRE ? SS_CENTER : SS_ICON;
      EXPECT_EQ(type, want);
      break;
    }
    case EDIT:
      EXPECT_EQ(cls, L"edit");
      EXPECT_TRUE(style & ES_READONLY);
      EXPECT_TRUE(style & ES_CENTER);
      break;
    case BAR:
      EXPECT_EQ(cls, L"msctls_progress32");
      break;
    case COMBO:
      EXPECT_EQ(cls, L"combobox");
      // The low two bits hold the combo type: simple is 1, drop-down 2 and drop-down list 3.
      // Testing for a non-zero bit would let the first two pass.
      EXPECT_EQ(style & 3u, static_cast<DWORD>(CBS_DROPDOWNLIST));
      // Without sorting, AddString appends, so an entry's index follows from the order in which it
      // was added.
      EXPECT_FALSE(style & CBS_SORT);
      break;
    case LIST:
      EXPECT_EQ(cls, L"syslistview32");
      EXPECT_EQ(style & 3u, static_cast<DWORD>(LVS_REPORT));
      EXPECT_TRUE(style & LVS_NOSORTHEADER);
      break;
  }
}

// Every control of the layout with its kind and state, none that the
// layout lacks, and the arrangement: inside the client area and its group,
// no two visible controls overlapping except a group and what it holds.
void CheckLayout(const Opened& dlg, const Control* table, size_t count, int layout) {
  HWND dialog = dlg.Get();
  RECT client;
  GetClientRect(dialog, &client);
  // Holds hidden controls as well as visible ones; the two overlap checks below choose from it
  // differently.
  std::vector<std::pair<const Control*, RECT>> placed;
  for (size_t i = 0; i < count; ++i) {
    const Control& c = table[i];
    SCOPED_TRACE(c.id);
    HWND w = dlg.Item(c.id);
    if (!(c.layouts & layout)) {
      EXPECT_EQ(w, nullptr);
      continue;
    }
    // Ends this function only, since the later checks need the window; the calling test goes on
    // with its next layout.
    ASSERT_NE(w, nullptr);
    CheckKind(w, c.kind);
    // The style bit is read directly because IsWindowVisible also depends on whether the parent is
    // shown.
    EXPECT_EQ((GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0, c.visible);
    EXPECT_EQ(IsWindowEnabled(w) != 0, c.enabled);
    RECT r = ClientRectOf(dialog, w);
    EXPECT_TRUE(Inside(r, client));
    // The minimal layout has no groups.
    if (c.group && dlg.Item(c.group)) {
      EXPECT_TRUE(Inside(r, ClientRectOf(dialog, dlg.Item(c.group))));
    }
    placed.push_back({&c, r});
  }
  for (size_t i = 0; i < placed.size(); ++i) {
    for (size_t j = i + 1; j < placed.size(); ++j) {
      const Control& a = *placed[i].first;
      const Control& b = *placed[j].first;
      if (!a.visible || !b.visible) continue;
      // Excuses only the pair of a group and its own member. Two members of one group are still
      // compared with each other, as are a group and a control that belongs elsewhere.
      if (a.id == b.group || b.id == a.group) continue;
      EXPECT_FALSE(Overlap(placed[i].second, placed[j].second)) << a.id << " and " << b.id;
    }
  }
  // Hidden lines take their place too: the warning must not cover the bars.
  if (HWND warning = dlg.Item(IDC_DISCONNECT_WARNING)) {
    RECT w = ClientRectOf(dialog, warning);
    for (auto& p : placed) {
      // The pass above skips the warning because its row is hidden, so here it is compared with
      // every placed control, including other hidden ones.
      if (p.first->id != IDC_DISCONNECT_WARNING) {
        EXPECT_FALSE(Overlap(w, p.second)) << p.first->id;
      }
    }
  }
}

// The template's size in dialog units, mapped by the running system.
void CheckSize(HWND dialog, int cx, int cy) {
  // Starting at 0, 0 makes the mapped right and bottom the width and height. The result depends on
  // the dialog's font: with base units of 6 by 13 pixels, 244 by 79 becomes 244 * 6 / 4 = 366 by
  // 79 * 13 / 8, rounded to 128.
  RECT want = {0, 0, cx, cy};
  MapDialogRect(dialog, &want);
  RECT client;
  // A dialog template's size describes the client area, so the caption and frame are left out of
  // the comparison.
  GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, want.right);
  EXPECT_EQ(client.bottom, want.bottom);
}

// Here layout is a single bit from M, S and A, unlike the combined bits in Control.
struct Layout {
  int templateId;
  int layout;
  int cx, cy;
  const wchar_t* caption;
};

const Layout kLayouts[] = {
    {IDD_UPDATER_MINIMAL, M, 244, 79, L"Download Firmware"},
    {IDD_UPDATER_STANDARD, S, 263, 233, L"Firmware Download"},
    {IDD_UPDATER_ADVANCED, A, 323, 382, L"Firmware Download"},
};

TEST(MainTemplates, EachLayoutHasItsControlsArrangedInsideTheirGroups) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.templateId);
    // Lives for one turn of the loop, so each dialog is destroyed before the next one opens.
    Opened dlg(l.templateId);
    ASSERT_NE(dlg.Get(), nullptr);
    EXPECT_EQ(TextOf(dlg.Get()), l.caption);
    DWORD style = static_cast<DWORD>(GetWindowLongW(dlg.Get(), GWL_STYLE));
    // WS_CAPTION is itself made of two bits, so the masked value is compared with the whole set; a
    // non-zero test would pass with only part of it.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_VISIBLE), static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_VISIBLE));
    EXPECT_TRUE(GetWindowLongW(dlg.Get(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
    CheckSize(dlg.Get(), l.cx, l.cy);
    CheckLayout(dlg, kMain, sizeof(kMain) / sizeof(kMain[0]), l.layout);
  }
}

// InitDialogTexts does not run here, so these texts come straight from the resource.
TEST(MainTemplates, TextsThatNothingReplaces) {
  Opened dlg(IDD_UPDATER_ADVANCED);
  ASSERT_NE(dlg.Get(), nullptr);
  EXPECT_EQ(TextOf(dlg.Item(IDC_USB_VID_PID_LABEL)), L"USB Vid_Pid:");
  EXPECT_EQ(TextOf(dlg.Item(IDC_DOWNLOAD_DETAILS)), L"Download Details");
  EXPECT_EQ(TextOf(dlg.Item(IDC_NAND_ID_LABEL)), L"NAND ID:");
}

TEST(SmallTemplates, VersionDialogAndAboutBox) {
  struct {
    int templateId;
    int cx, cy;
    const Control* table;
    size_t count;
  } cases[] = {
      {IDD_FW_VERSION, 407, 235, kVersion, sizeof(kVersion) / sizeof(kVersion[0])},
      {IDD_ABOUTBOX, 321, 102, kAbout, sizeof(kAbout) / sizeof(kAbout[0])},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.templateId);
    Opened dlg(c.templateId);
    ASSERT_NE(dlg.Get(), nullptr);
    CheckSize(dlg.Get(), c.cx, c.cy);
    CheckLayout(dlg, c.table, c.count, A);
    HWND ok = dlg.Item(IDOK);
    // CheckKind accepts either sort of push button; in these two dialogs OK must be the default
    // one, which Enter presses.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(ok, GWL_STYLE)) & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
  }
  Opened version(IDD_FW_VERSION);
  RECT current = ClientRectOf(version.Get(), version.Item(IDC_CURRENT_GROUP));
  RECT upgrade = ClientRectOf(version.Get(), version.Item(IDC_UPGRADE_GROUP));
  // The current versions stand above the upgrade versions; the two groups may share an edge.
  EXPECT_LE(current.bottom, upgrade.top);
  Opened about(IDD_ABOUTBOX);
  RECT ok = ClientRectOf(about.Get(), about.Item(IDOK));
  RECT notice = ClientRectOf(about.Get(), about.Item(IDC_ABOUT_NOTICE));
  RECT client;
  GetClientRect(about.Get(), &client);
  // OK begins higher than the notice and lies wholly in the right half of the box.
  EXPECT_LT(ok.top, notice.top);
  EXPECT_GT(ok.left, client.right / 2);
}

// The wrappers on the template's own controls.
TEST(ControlWrappers, ComboBarAndListKeepWhatTheyAreGiven) {
  Opened dlg(IDD_UPDATER_ADVANCED);
  ASSERT_NE(dlg.Get(), nullptr);
  CComboBox combo;
  // The window still belongs to dlg. Each wrapper is detached before the end of the test, when the
  // Opened objects destroy their windows.
  ASSERT_TRUE(combo.Attach(dlg.Item(IDC_FILE_SYSTEM_COMBO)));
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
  EXPECT_EQ(combo.AddString(L"Default"), 0);
  EXPECT_EQ(combo.AddString(L"FAT"), 1);
  EXPECT_EQ(combo.AddString(L"FAT32"), 2);
  // The first argument is the index and the second the value stored with it; the value is read
  // back below through the current selection.
  combo.SetItemData(2, 2);
  EXPECT_EQ(combo.SetCurSel(2), 2);
  EXPECT_EQ(combo.GetCount(), 3);
  EXPECT_EQ(combo.GetItemData(combo.GetCurSel()), 2u);
  CString text;
  combo.GetLBText(1, text);
  EXPECT_STREQ(text, L"FAT");
  // Only indexes 0 to 2 exist, so 7 is refused.
  EXPECT_EQ(combo.SetCurSel(7), CB_ERR);
  combo.Detach();

  CProgressCtrl bar;
  ASSERT_TRUE(bar.Attach(dlg.Item(IDC_TOTAL_PROGRESS)));
  bar.SetRange(0, 16);
  bar.SetStep(1);
  bar.SetPos(0);
  // Two steps of 1 from position 0 give 2.
  bar.StepIt();
  bar.StepIt();
  EXPECT_EQ(bar.GetPos(), 2);
  // A position beyond the range is held at its upper end, so 40 becomes 16.
  bar.SetPos(40);
  EXPECT_EQ(bar.GetPos(), 16);
  // Neither end of the range is -1, so a GetRange that left its outputs untouched would be
  // noticed.
  int low = -1, high = -1;
  bar.GetRange(low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 16);
  bar.Detach();

  Opened version(IDD_FW_VERSION);
  CListCtrl list;
  ASSERT_TRUE(list.Attach(version.Item(IDC_UPGRADE_LIST)));
  EXPECT_EQ(list.InsertColumn(0, L"Description", LVCFMT_LEFT, 100), 0);
  EXPECT_EQ(list.InsertColumn(1, L"Version", LVCFMT_LEFT, 60), 1);
  EXPECT_EQ(list.GetColumnWidth(1), 60);
  list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
  // Masked so that other extended styles the control may carry do not matter.
  EXPECT_EQ(list.GetExtendedStyle() & LVS_EX_FULLROWSELECT, static_cast<DWORD>(LVS_EX_FULLROWSELECT));
  EXPECT_EQ(list.InsertItem(0, L"Application Image 1"), 0);
  EXPECT_EQ(list.InsertItem(1, L"Application Image 2"), 1);
  // The arguments are row, then column: the version goes beside "Application Image 2". Reading
  // column 0 afterwards shows that the row's own label was not overwritten.
  EXPECT_TRUE(list.SetItemText(1, 1, L"001.002.003"));
  EXPECT_EQ(list.GetItemCount(), 2);
  EXPECT_STREQ(list.GetItemText(1, 0), L"Application Image 2");
  EXPECT_STREQ(list.GetItemText(1, 1), L"001.002.003");
  list.Detach();
}

}  // namespace
