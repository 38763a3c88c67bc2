/*
 * Shows messages either in the system message box or, when there is detail text, in a dialog of
 * its own that can unfold it. A small table keyed by message type supplies caption, flags and icon
 * to both routes. For the dialog, the text is split into lines and measured before anything is
 * laid out, and the controls are then moved to fit the measured blocks. Each placing step records
 * where its control ended up, and later steps read those records, so the order in OnInitDialog
 * matters. The folded state is nothing more than a window whose lower edge stops at the separator,
 * with the details lying below it.
 */
#include "message_box.h"

#include <algorithm>
#include <vector>

#include "app_services.h"
#include "dialog_ids.h"
#include "resource.h"

namespace {

// One message type's looks. The flags go to the system box, the icon to the details dialog, so a
// new type needs both.
struct TypeRow {
  int type;
  UINT captionId;
  UINT flags;
  LPCWSTR icon;
};

const TypeRow kTypes[] = {
    {KV_MSG_ERROR, 4017, MB_ICONHAND, IDI_HAND},
    {KV_MSG_INFORMATION, 4019, MB_ICONASTERISK, IDI_ASTERISK},
    {KV_MSG_WARNING, 4018, MB_ICONEXCLAMATION, IDI_EXCLAMATION},
    {KV_MSG_QUESTION, 4020, MB_ICONQUESTION | MB_YESNO, IDI_QUESTION},
};

// Searches the table in order. A type without a row gives null, and callers choose their own
// fallback: no caption, MB_OK, or the hand icon.
const TypeRow* RowOf(int type) {
  for (const auto& row : kTypes) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

CKvResource* Resources() {
  CKvUpdaterApp* app = KvGetApp();
  return app ? app->GetResource() : nullptr;
}

}  // namespace

CString GetMessageCaption(int type) {
  CString caption;
  const TypeRow* row = RowOf(type);
  CKvResource* resource = Resources();
  // An unknown type, a missing app or a missing resource object leaves the caption empty too, so
  // callers get a usable string in every case.
  if (row && resource && resource->GetString(row->captionId, caption, FALSE) != ERR_SUCCESS) caption.Empty();
  return caption;
}

UINT GetMessageBoxFlags(int type) {
  const TypeRow* row = RowOf(type);
  return row ? row->flags : MB_OK;
}

// Returns what MessageBoxW returns, so a question yields IDYES or IDNO because its row carries
// MB_YESNO. Without a parent the box has no owner window, and no window is disabled while it is
// up.
int ShowPlainMessageBox(int type, CString text, CWnd* parent) {
  CString caption = GetMessageCaption(type);
  return ::MessageBoxW(parent ? parent->m_hWnd : nullptr, text, caption, GetMessageBoxFlags(type));
}

int ShowMessage(int type, CString text, CString details, CWnd* parent) {
  if (details.IsEmpty()) return ShowPlainMessageBox(type, text, parent);
  return ShowDetailsMessageBox(type, GetMessageCaption(type), text, details, parent);
}

// The answer comes from GetResult and not from DoModal, because Yes and No both close the dialog
// through CDialog::OnOK and DoModal returns IDOK for either.
int ShowDetailsMessageBox(int type, CString caption, CString text, CString details, CWnd* parent) {
  CKvMessageBox box(type, caption, text, details, parent);
  box.DoModal();
  return box.GetResult();
}

// --- text measuring ---

CKvLine::CKvLine(CString text) : m_text(text), m_tabs(nullptr) { ParseTabs(); }

CKvLine::~CKvLine() { delete m_tabs; }

// Takes the tabs out of the text and keeps their positions, counted in the text as it was before
// removal. "a\tb\tc" becomes "abc" with positions 1 and 3. If the array can't be allocated the
// tabs are still gone from m_text, and the line is measured as if it had none.
void CKvLine::ParseTabs() {
  std::vector<int> positions;
  CString kept;
  for (int i = 0; i < m_text.GetLength(); ++i) {
    if (m_text[i] == L'\t') {
      positions.push_back(i);
    } else {
      kept += m_text[i];
    }
  }
  m_text = kept;
  if (positions.empty()) return;
  delete m_tabs;
  m_tabs = new (std::nothrow) CKvIntArray(static_cast<unsigned>(positions.size()), "CKvArray");
  if (!m_tabs) return;
  for (unsigned i = 0; i < positions.size(); ++i) m_tabs->SetAt(i, positions[i]);
}

// Measures the line in the window's own font and estimates its wrapped size if it is too wide.
// Returns 0 by 0 if there is no window or no device context.
SIZE CKvLine::GetExtent(CWnd* window, int screenWidth, int screenHeight, int leftOffset) {
  (void)screenHeight;
  SIZE size{0, 0};
  CDC* dc = window ? window->GetDC() : nullptr;
  if (!dc) return size;
  CFont* old = dc->SelectObject(window->GetFont());
  size = dc->GetTextExtent(m_text);
  // The tabs were stripped from m_text, so their width is added here: one default tab's width,
  // from the low word of the result, times their number.
  if (m_tabs) {
    LONG tab = ::GetTabbedTextExtentW(dc->m_hDC, L"\t", 1, 0, nullptr);
    size.cx += static_cast<LONG>(m_tabs->GetCount()) * static_cast<SHORT>(LOWORD(tab));
  }
  if (old) dc->SelectObject(old);
  window->ReleaseDC(dc);
  // A line may take three fifths of the screen width before it is wrapped. With a 1920 pixel
  // screen and a left offset of 32, the limit is 1152 and the wrap width 1152 - 32 - 45 = 1075.
  const int limit = (screenWidth / 5) * 3;
  if (size.cx > limit) {
    const int wrap = limit - leftOffset - 45;
    // A screen too narrow for any wrap width keeps the measured size.
    if (wrap > 0) {
      // Rounds up, so a started line counts in full: 2000 pixels at a wrap width of 1075 give
      // (2000 + 1074) / 1075 = 2 lines. This divides widths and does not look at word breaks.
      const int lines = (size.cx + wrap - 1) / wrap;
      size.cx = wrap;
      size.cy *= lines;
    }
  }
  return size;
}

// Cuts the text after each newline, which stays at the end of its line. The caller fixes the
// number of slots beforehand, and lines beyond it are dropped, so count must come from CountLines
// on the same text.
CKvLinePtrArray::CKvLinePtrArray(CString text, unsigned count) : CKvArray<CKvLine*>(count, "CKvArray") {
  unsigned index = 0;
  CString line;
  const int n = text.GetLength();
  for (int i = 0; i < n; ++i) {
    line += text[i];
    if (text[i] == L'\n' || i == n - 1) {
      if (index < GetCount()) SetAt(index++, new (std::nothrow) CKvLine(line));
      line.Empty();
    }
  }
  // Empty text never enters the loop; it still gets one empty line.
  if (index == 0 && GetCount() > 0) SetAt(0, new (std::nothrow) CKvLine(text));
}

// The array owns its lines. Slots are cleared after the delete so that no dangling pointer is left
// when the base destructor runs.
CKvLinePtrArray::~CKvLinePtrArray() {
  for (unsigned i = 0; i < GetCount(); ++i) {
    CKvLine* line = nullptr;
    GetAt(i, &line);
    delete line;
    SetAt(i, nullptr);
  }
}

// Stacks the lines: the widest one gives the width, the sum of the heights gives the height. A
// slot left null by a failed allocation is skipped and adds nothing.
SIZE CKvLinePtrArray::GetExtent(CWnd* window, int screenWidth, int screenHeight, int leftOffset) {
  SIZE total{0, 0};
  for (unsigned i = 0; i < GetCount(); ++i) {
    CKvLine* line = nullptr;
    if (GetAt(i, &line) != ERR_SUCCESS || !line) continue;
    SIZE s = line->GetExtent(window, screenWidth, screenHeight, leftOffset);
    total.cx = std::max(total.cx, s.cx);
    total.cy += s.cy;
  }
  return total;
}

CKvTextBlock::CKvTextBlock(CString text, int screenWidth, int screenHeight, CWnd* window, int leftOffset)
    : m_lines(nullptr),
      m_width(0),
      m_height(0),
      m_screenWidth(screenWidth),
      m_screenHeight(screenHeight),
      m_window(window),
      m_leftOffset(leftOffset) {
  Measure(text);
}

CKvTextBlock::~CKvTextBlock() { delete m_lines; }

// Stops before the last character, so a closing newline opens no further line. "a\nb" and "a\nb\n"
// both count 2, which matches how CKvLinePtrArray splits them.
int CKvTextBlock::CountLines(CString text) {
  int lines = 1;
  for (int i = 0; i + 1 < text.GetLength(); ++i) {
    if (text[i] == L'\n') ++lines;
  }
  return lines;
}

// Replaces the old lines, which this block owns. If the new ones can't be allocated the block
// measures 0 by 0.
void CKvTextBlock::Measure(CString text) {
  delete m_lines;
  m_lines = new (std::nothrow) CKvLinePtrArray(text, static_cast<unsigned>(CountLines(text)));
  SIZE s = m_lines ? m_lines->GetExtent(m_window, m_screenWidth, m_screenHeight, m_leftOffset) : SIZE{0, 0};
  m_width = s.cx;
  m_height = s.cy;
}

// --- the dialog ---

IMPLEMENT_DYNAMIC(CKvMessageBox, CDialog)

BEGIN_MESSAGE_MAP(CKvMessageBox, CDialog)
ON_BN_CLICKED(IDC_DETAILS_LESS, OnDetailsLess)
ON_BN_CLICKED(IDC_DETAILS_MORE, OnDetailsMore)
ON_BN_CLICKED(IDNO, OnNo)
ON_BN_CLICKED(IDOK, OnOK)
ON_BN_CLICKED(IDYES, OnYes)
END_MESSAGE_MAP()

CKvMessageBox::CKvMessageBox(int type, CString caption, CString text, CString details, CWnd* parent)
    : CDialog(IDD_MESSAGE_BOX, parent),
      m_message(text),
      m_details(details),
      m_caption(caption),
      m_type(type),
      m_messageBlock(nullptr),
      m_detailsBlock(nullptr),
      m_screenWidth(0),
      m_screenHeight(0),
      m_messageRect(),
      m_detailsRect(),
      m_separatorRect(),
      m_okRect(),
      m_yesRect(),
      m_noRect(),
      m_iconRect(),
      m_windowRect(),
      m_moreRect(),
      m_lessRect(),
      m_result(IDOK) {}

// The blocks exist only once OnInitDialog has run; until then both pointers are null and the
// deletes do nothing.
CKvMessageBox::~CKvMessageBox() {
  delete m_messageBlock;
  delete m_detailsBlock;
}

// If the string can't be loaded, the button keeps the label it has from the dialog template.
void CKvMessageBox::SetButtonText(int id, UINT stringId) {
  CString text;
  CKvResource* resource = Resources();
  if (resource && resource->GetString(stringId, text, FALSE) == ERR_SUCCESS) SetDlgItemText(id, text);
}

BOOL CKvMessageBox::OnInitDialog() {
  CDialog::OnInitDialog();
  SetButtonText(IDOK, 4016);
  SetButtonText(IDC_DETAILS_MORE, 4013);
  SetButtonText(IDC_DETAILS_LESS, 4012);
  SetButtonText(IDYES, 4014);
  SetButtonText(IDNO, 4015);
  m_screenWidth = GetSystemMetrics(SM_CXSCREEN);
  m_screenHeight = GetSystemMetrics(SM_CYSCREEN);
  RECT icon = ScreenRectOf(IDC_MSGBOX_ICON);
  const int iconWidth = icon.right - icon.left;
  // The icon's width is passed as left offset because the message stands to the right of it; the
  // details start at the left margin and pass 0.
  m_messageBlock = new (std::nothrow) CKvTextBlock(m_message, m_screenWidth, m_screenHeight, this, iconWidth);
  m_detailsBlock = new (std::nothrow) CKvTextBlock(m_details, m_screenWidth, m_screenHeight, this, 0);
  // The order is fixed: the message needs the icon's recorded place, the details need the bottom
  // of both, and the separator and buttons need the right edges of message and details.
  PlaceIcon();
  PlaceMessageText();
  PlaceDetailsText();
  PlaceSeparator();
  const TypeRow* row = RowOf(m_type);
  int count;
  const bool details = !m_details.IsEmpty();
  if (m_type != KV_MSG_QUESTION) {
    // A type missing from the table gets the hand icon. Icons loaded with a null instance are
    // shared system icons and must not be destroyed.
    HICON hIcon = ::LoadIconW(nullptr, row ? row->icon : IDI_HAND);
    SendDlgItemMessageW(m_hWnd, IDC_MSGBOX_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
    HideYesNoButtons();
    if (details) {
      PlaceOkDetailsButtons();
      HideDetailsLessButton();
      ShowDetailsMoreButton();
      // Counts button slots, not controls: More and Less share one slot, so OK with details makes
      // 2.
      count = 2;
    } else {
      HideDetailsButtons();
      PlaceOkButton();
      count = 1;
    }
  } else {
    HICON hIcon = ::LoadIconW(nullptr, IDI_QUESTION);
    SendDlgItemMessageW(m_hWnd, IDC_MSGBOX_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
    HideButton(IDOK);
    if (details) {
      PlaceYesNoDetailsButtons();
      HideDetailsLessButton();
      ShowDetailsMoreButton();
      count = 3;
    } else {
      HideDetailsButtons();
      PlaceYesNoButtons();
      count = 2;
    }
  }
  // Comes after the placing steps, since it reads the separator's final position.
  SizeDialog(count);
  SetWindowText(m_caption);
  SetDlgItemText(IDC_MSGBOX_TEXT, m_message);
  SetDlgItemText(IDC_MSGBOX_DETAILS, m_details);
  return TRUE;
}

RECT CKvMessageBox::ScreenRectOf(int id) const {
  RECT r{0, 0, 0, 0};
  HWND control = ::GetDlgItem(m_hWnd, id);
  if (control) ::GetWindowRect(control, &r);
  return r;
}

// Converts both corners from screen to client coordinates, the system that MoveWindow expects for
// a child control.
RECT CKvMessageBox::ClientRectOf(int id) const {
  RECT r = ScreenRectOf(id);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(&r), 2);
  return r;
}

// Moves the control and then reads its rectangle back, so the record holds the actual place in
// client coordinates.
void CKvMessageBox::Place(int id, int x, int y, int width, int height, RECT* record) {
  HWND control = ::GetDlgItem(m_hWnd, id);
  if (control) ::MoveWindow(control, x, y, width, height, TRUE);
  *record = ClientRectOf(id);
}

int CKvMessageBox::MessageBottom() const { return std::max(m_iconRect.bottom, m_messageRect.bottom); }

void CKvMessageBox::PlaceIcon() {
  RECT r = ClientRectOf(IDC_MSGBOX_ICON);
  Place(IDC_MSGBOX_ICON, 15, 15, r.right - r.left, r.bottom - r.top, &m_iconRect);
}

void CKvMessageBox::PlaceMessageText() {
  int h = 0;
  {
    CClientDC dc(this);
    // Uses the dialog's font, as CKvLine does, so that h is comparable with the height of a
    // measured line.
    HGDIOBJ old = dc.SelectObject(reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT)));
    h = dc.GetTextExtent(L"W").cy;
    if (old) dc.SelectObject(old);
  }
  const int width = m_messageBlock ? m_messageBlock->GetWidth() : 0;
  const int height = m_messageBlock ? m_messageBlock->GetHeight() : 0;
  int top = 15;
  // A single line is centred on the icon.
  if (height == h) top = (m_iconRect.bottom - m_iconRect.top) / 2 - h / 2 + 15;
  Place(IDC_MSGBOX_TEXT, m_iconRect.right + 15, top, width, height, &m_messageRect);
}

// The offsets below the message are shared with PlaceSeparator and GetButtonRowOrigin and must
// change together. With the message ending at 47 and an OK button 23 high, the buttons take 62 to
// 85, the separator lies at 100 and the details begin at 116.
void CKvMessageBox::PlaceDetailsText() {
  const int okHeight = ClientRectOf(IDOK).bottom - ClientRectOf(IDOK).top;
  Place(IDC_MSGBOX_DETAILS, 15, MessageBottom() + okHeight + 46, m_detailsBlock ? m_detailsBlock->GetWidth() : 0,
        m_detailsBlock ? m_detailsBlock->GetHeight() : 0, &m_detailsRect);
}

void CKvMessageBox::PlaceSeparator() {
  const int okHeight = ClientRectOf(IDOK).bottom - ClientRectOf(IDOK).top;
  const int width = std::max(m_messageRect.right + 15, m_detailsRect.right + 15);
  Place(IDC_MSGBOX_SEPARATOR, 0, MessageBottom() + okHeight + 30, width, 1, &m_separatorRect);
}

// Finds the top left corner of a centred row of equally wide buttons. The row includes a 4 pixel
// gap after the last button, which the + 4 takes out again. Two buttons of 75 make a row of 158;
// in a width of 300 they start at (300 - 158 + 4) / 2 = 73 and end at 227, leaving 73 on both
// sides.
void CKvMessageBox::GetButtonRowOrigin(int count, int buttonId, int* origin) {
  RECT b = ClientRectOf(buttonId);
  const int w = b.right - b.left;
  const int row = count * (w + 4);
  const int width = std::max({row + 26, static_cast<int>(m_messageRect.right) + 15, static_cast<int>(m_detailsRect.right) + 15});
  origin[0] = (width - row + 4) / 2;
  origin[1] = MessageBottom() + 15;
}

void CKvMessageBox::PlaceOkButton() {
  int origin[2];
  GetButtonRowOrigin(1, IDOK, origin);
  RECT ok = ClientRectOf(IDOK);
  Place(IDOK, origin[0], origin[1], ok.right - ok.left, ok.bottom - ok.top, &m_okRect);
}

void CKvMessageBox::PlaceOkDetailsButtons() {
  int origin[2];
  GetButtonRowOrigin(2, IDOK, origin);
  RECT ok = ClientRectOf(IDOK);
  const int okWidth = ok.right - ok.left;
  Place(IDOK, origin[0], origin[1], okWidth, ok.bottom - ok.top, &m_okRect);
  // More and Less get the same corner, so switching between them needs no move.
  RECT more = ClientRectOf(IDC_DETAILS_MORE), less = ClientRectOf(IDC_DETAILS_LESS);
  Place(IDC_DETAILS_MORE, origin[0] + okWidth + 4, origin[1], more.right - more.left, more.bottom - more.top, &m_moreRect);
  Place(IDC_DETAILS_LESS, origin[0] + okWidth + 4, origin[1], less.right - less.left, less.bottom - less.top, &m_lessRect);
}

void CKvMessageBox::PlaceYesNoButtons() {
  int origin[2];
  GetButtonRowOrigin(2, IDYES, origin);
  RECT yes = ClientRectOf(IDYES), no = ClientRectOf(IDNO);
  const int yesWidth = yes.right - yes.left;
  Place(IDYES, origin[0], origin[1], yesWidth, yes.bottom - yes.top, &m_yesRect);
  Place(IDNO, origin[0] + yesWidth + 4, origin[1], no.right - no.left, no.bottom - no.top, &m_noRect);
}

void CKvMessageBox::PlaceYesNoDetailsButtons() {
  int origin[2];
  GetButtonRowOrigin(3, IDYES, origin);
  RECT yes = ClientRectOf(IDYES), no = ClientRectOf(IDNO);
  const int yesWidth = yes.right - yes.left, noWidth = no.right - no.left;
  Place(IDYES, origin[0], origin[1], yesWidth, yes.bottom - yes.top, &m_yesRect);
  const int noX = origin[0] + yesWidth + 4;
  Place(IDNO, noX, origin[1], noWidth, no.bottom - no.top, &m_noRect);
  RECT more = ClientRectOf(IDC_DETAILS_MORE), less = ClientRectOf(IDC_DETAILS_LESS);
  Place(IDC_DETAILS_MORE, noX + noWidth + 4, origin[1], more.right - more.left, more.bottom - more.top, &m_moreRect);
  Place(IDC_DETAILS_LESS, noX + noWidth + 4, origin[1], less.right - less.left, less.bottom - less.top, &m_lessRect);
}

// Disables as well as hides, because a button that is merely hidden can still be triggered by its
// keyboard mnemonic.
void CKvMessageBox::HideButton(int id) {
  HWND b = ::GetDlgItem(m_hWnd, id);
  if (!b) return;
  ::EnableWindow(b, FALSE);
  ::ShowWindow(b, SW_HIDE);
}

void CKvMessageBox::HideYesNoButtons() {
  HideButton(IDYES);
  HideButton(IDNO);
}

void CKvMessageBox::HideDetailsButtons() {
  HideButton(IDC_DETAILS_MORE);
  HideButton(IDC_DETAILS_LESS);
}

void CKvMessageBox::HideDetailsLessButton() { HideButton(IDC_DETAILS_LESS); }

void CKvMessageBox::ShowDetailsMoreButton() {
  HWND b = ::GetDlgItem(m_hWnd, IDC_DETAILS_MORE);
  ::EnableWindow(b, TRUE);
  ::ShowWindow(b, SW_SHOW);
}

// Uses the same width formula as GetButtonRowOrigin, so change both together. It takes OK's width
// even for a question, where the row is computed from Yes, and therefore relies on the two being
// equally wide.
void CKvMessageBox::SizeDialog(int buttonCount) {
  GetWindowRect(&m_windowRect);
  RECT separator = ScreenRectOf(IDC_MSGBOX_SEPARATOR);
  RECT ok = ScreenRectOf(IDOK);
  const int width = std::max({buttonCount * (static_cast<int>(ok.right - ok.left) + 4) + 26,
                              static_cast<int>(m_messageRect.right) + 15, static_cast<int>(m_detailsRect.right) + 15});
  // Both values are screen coordinates, so the title bar is included in the height. The window
  // ends at the separator, which keeps the details out of view.
  const int height = separator.bottom - m_windowRect.top;
  MoveWindow(m_windowRect.left, m_windowRect.top, width, height);
  GetWindowRect(&m_windowRect);
}

// Unfolds by moving the lower edge to 15 pixels below the details. The rectangle is read afresh
// because the user may have moved the window; its position and width are kept.
void CKvMessageBox::OnDetailsMore() {
  GetWindowRect(&m_windowRect);
  RECT details = ScreenRectOf(IDC_MSGBOX_DETAILS);
  MoveWindow(m_windowRect.left, m_windowRect.top, m_windowRect.right - m_windowRect.left,
             details.bottom - m_windowRect.top + 15);
  HWND less = ::GetDlgItem(m_hWnd, IDC_DETAILS_LESS);
  ::ShowWindow(less, SW_SHOW);
  ::EnableWindow(less, TRUE);
  HideButton(IDC_DETAILS_MORE);
}

void CKvMessageBox::OnDetailsLess() {
  GetWindowRect(&m_windowRect);
  RECT separator = ScreenRectOf(IDC_MSGBOX_SEPARATOR);
  MoveWindow(m_windowRect.left, m_windowRect.top, m_windowRect.right - m_windowRect.left,
             separator.bottom - m_windowRect.top);
  ShowDetailsMoreButton();
  HideDetailsLessButton();
}

void CKvMessageBox::OnOK() {
  m_result = IDOK;
  CDialog::OnOK();
}

// Calls the base class's OnOK directly: this class's own OnOK would overwrite the answer with
// IDOK.
void CKvMessageBox::OnYes() {
  m_result = IDYES;
  CDialog::OnOK();
}

void CKvMessageBox::OnNo() {
  m_result = IDNO;
  CDialog::OnOK();
}
