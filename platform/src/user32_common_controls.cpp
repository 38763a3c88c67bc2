// Host window system: the combo box, progress bar and list view the
// dialog templates use. Only the messages the program sends.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <mutex>

#include "user32_internal.h"

namespace kvwin {
namespace {

// Three window procedures answer the messages of a drop-down list, a progress bar and a list view.
// Their state sits in the Window object found from the handle, and the handled messages read or
// change it under WindowLock. Font messages go to FontOf first, and messages without a case here
// end in DefWindowProcW. The progress bar has an outer procedure that reports changes through
// WindowChanged after the inner one has let go of the lock. The two functions at the end register
// the classes, which must happen before such a window is created.
typedef std::lock_guard<std::recursive_mutex> Guard;

// The buffer must hold text.size() + 1 characters, as no size comes with the message: "abc" writes
// four and returns 3. A null buffer just gets the length.
LRESULT CopyOut(const std::wstring& text, LPWSTR buffer) {
  if (buffer) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
  }
  return static_cast<LRESULT>(text.size());
}

}  // namespace

// The lock is taken case by case, so WM_CREATE can message the parent and resize the window
// without this procedure holding it.
LRESULT CALLBACK ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = GetWindowObject(window);
  if (!w) return 0;
  LRESULT result = 0;
  if (FontOf(w, message, wParam, &result)) return result;
  const LRESULT err = CB_ERR;
  switch (message) {
    case WM_CREATE: {
      // A drop-down's window is its closed field; the template's height is
      // the list's.
      const CREATESTRUCTW* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      HWND parent = GetParent(window);
      HFONT font = parent ? reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0)) : nullptr;
      // The width comes from the template and the height from the parent's font: a font 13 high
      // gives a field of 21.
      SetWindowPos(window, nullptr, 0, 0, cs->cx, MetricsOf(font).height + 8, SWP_NOMOVE | SWP_NOZORDER);
      return 0;
    }
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      LPCWSTR text = reinterpret_cast<LPCWSTR>(lParam);
      Guard g(WindowLock());
      int at = static_cast<int>(w->items.size());
      // An index of -1 turns negative in the cast and means append, like CB_ADDSTRING. An index
      // equal to the count also appends: with three items 3 is accepted and 4 gives CB_ERR.
      if (message == CB_INSERTSTRING && static_cast<int>(wParam) >= 0) {
        if (static_cast<size_t>(wParam) > w->items.size()) return err;
        at = static_cast<int>(wParam);
      }
      // A null text is stored as an empty string, and the item data starts at 0.
      w->items.insert(w->items.begin() + at, {text ? text : L"", 0});
      return at;
    }
    case CB_DELETESTRING: {
      Guard g(WindowLock());
      // wParam is unsigned, so an index of -1 is a huge number and fails this test too.
      if (wParam >= w->items.size()) return err;
      w->items.erase(w->items.begin() + static_cast<long>(wParam));
      // Keeps the selection on the same item: with item 4 selected, deleting 2 makes it 3,
      // deleting 4 clears it and deleting 5 leaves it alone.
      if (w->selection == static_cast<int>(wParam)) w->selection = -1;
      else if (w->selection > static_cast<int>(wParam)) --w->selection;
      return static_cast<LRESULT>(w->items.size());
    }
    case CB_RESETCONTENT: {
      Guard g(WindowLock());
      w->items.clear();
      w->selection = -1;
      return TRUE;
    }
    case CB_GETCOUNT: {
      Guard g(WindowLock());
      return static_cast<LRESULT>(w->items.size());
    }
    case CB_GETCURSEL: {
      Guard g(WindowLock());
      // With nothing selected this is -1, which is also CB_ERR.
      return w->selection;
    }
    case CB_SETCURSEL: {
      Guard g(WindowLock());
      // Passing -1 is the usual way to clear the selection. It lands here as a huge index, so a
      // successful clear also returns CB_ERR.
      if (wParam >= w->items.size()) {
        w->selection = -1;
        return err;
      }
      w->selection = static_cast<int>(wParam);
      // The window's own text follows the selected item, as the closed field shows it.
      w->text = w->items[wParam].first;
      return w->selection;
    }
    case CB_GETITEMDATA: {
      Guard g(WindowLock());
      if (wParam >= w->items.size()) return err;
      return w->items[wParam].second;
    }
    case CB_SETITEMDATA: {
      Guard g(WindowLock());
      if (wParam >= w->items.size()) return err;
      w->items[wParam].second = lParam;
      return TRUE;
    }
    case CB_GETLBTEXTLEN:
    case CB_GETLBTEXT: {
      Guard g(WindowLock());
      if (wParam >= w->items.size()) return err;
      const std::wstring& text = w->items[wParam].first;
      // The length leaves out the terminator, so the sender must allocate one character more
      // before asking for the text.
      if (message == CB_GETLBTEXTLEN) return static_cast<LRESULT>(text.size());
      return CopyOut(text, reinterpret_cast<LPWSTR>(lParam));
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK ProgressBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A bar's change shows on the terminal.
LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r = ProgressBarProc(window, message, wParam, lParam);
  // The message numbers from PBM_SETRANGE to PBM_SETRANGE32 take in the position, delta, step and
  // step-it messages. PBM_GETRANGE and PBM_GETPOS lie above them, so reading the bar reports no
  // change.
  if (message >= PBM_SETRANGE && message <= PBM_SETRANGE32) WindowChanged(window);
  return r;
}

// One lock covers the whole switch, DefWindowProcW included. It is recursive, so code called on
// the same thread may take it again.
LRESULT CALLBACK ProgressBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = GetWindowObject(window);
  if (!w) return 0;
  LRESULT result = 0;
  if (FontOf(w, message, wParam, &result)) return result;
  Guard g(WindowLock());
  // For a range of 0 to 100, 130 becomes 100 and -5 becomes 0. If the limits are reversed, the low
  // one wins.
  auto clamp = [&](int pos) { return std::max(w->rangeLow, std::min(w->rangeHigh, pos)); };
  switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      // The old range must be packed before it is overwritten. Each limit is cut to 16 bits here,
      // even if it was set through PBM_SETRANGE32.
      LRESULT old = MAKELONG(static_cast<WORD>(w->rangeLow), static_cast<WORD>(w->rangeHigh));
      if (message == PBM_SETRANGE) {
        w->rangeLow = static_cast<int>(LOWORD(lParam));
        w->rangeHigh = static_cast<int>(HIWORD(lParam));
      } else {
        w->rangeLow = static_cast<int>(wParam);
        w->rangeHigh = static_cast<int>(lParam);
      }
      // A narrower range pulls the position in: 80 becomes 50 when the range turns into 0 to 50.
      w->position = clamp(w->position);
      return old;
    }
    case PBM_GETRANGE: {
      PBRANGE* range = reinterpret_cast<PBRANGE*>(lParam);
      if (range) {
        range->iLow = w->rangeLow;
        range->iHigh = w->rangeHigh;
      }
      // A nonzero wParam asks for the low limit and zero for the high one. The structure is
      // optional.
      return wParam ? w->rangeLow : w->rangeHigh;
    }
    case PBM_SETPOS: {
      int old = w->position;
      w->position = clamp(static_cast<int>(wParam));
      return old;
    }
    case PBM_DELTAPOS: {
      int old = w->position;
      // The cast to int brings back the sign of a negative delta, so the bar can move backwards.
      w->position = clamp(old + static_cast<int>(wParam));
      return old;
    }
    case PBM_SETSTEP: {
      int old = w->step;
      w->step = static_cast<int>(wParam);
      return old;
    }
    case PBM_STEPIT: {
      // Stepping past the end starts over, as the real bar does.
      int old = w->position;
      int next = old + w->step;
      // With a range of 0 to 100, a position of 95 and a step of 10, 105 wraps to 5. A negative
      // step does not wrap; the clamp stops it at the low limit.
      if (next > w->rangeHigh) next = w->rangeLow + (next - w->rangeHigh);
      w->position = clamp(next);
      return old;
    }
    case PBM_GETPOS:
      return w->position;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Columns are pairs of title and width, and rows are lists of cell texts that grow as cells are
// written. The two are independent: adding a column does not touch the rows.
LRESULT CALLBACK ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = GetWindowObject(window);
  if (!w) return 0;
  LRESULT result = 0;
  if (FontOf(w, message, wParam, &result)) return result;
  Guard g(WindowLock());
  switch (message) {
    case LVM_INSERTCOLUMNW: {
      const LVCOLUMNW* col = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (!col) return -1;
      // An index past the end appends: asking for column 9 when there are two returns 2.
      size_t at = std::min(static_cast<size_t>(wParam), w->columns.size());
      std::wstring text = (col->mask & LVCF_TEXT) && col->pszText ? col->pszText : L"";
      int width = (col->mask & LVCF_WIDTH) ? col->cx : 0;
      w->columns.insert(w->columns.begin() + static_cast<long>(at), {text, width});
      return static_cast<LRESULT>(at);
    }
    case LVM_GETCOLUMNW: {
      LVCOLUMNW* col = reinterpret_cast<LVCOLUMNW*>(lParam);
      if (!col || wParam >= w->columns.size()) return FALSE;
      const auto& c = w->columns[wParam];
      if (col->mask & LVCF_WIDTH) col->cx = c.second;
      if ((col->mask & LVCF_TEXT) && col->pszText && col->cchTextMax > 0) {
        // One place is kept for the terminator: with cchTextMax 4, "Title" comes back as "Tit".
        size_t n = std::min(c.first.size(), static_cast<size_t>(col->cchTextMax - 1));
        std::copy(c.first.begin(), c.first.begin() + static_cast<long>(n), col->pszText);
        col->pszText[n] = 0;
      }
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
      return wParam < w->columns.size() ? w->columns[wParam].second : 0;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = w->listExStyle;
      // A zero mask replaces the whole style; otherwise only the masked bits change. Old 0x21 with
      // mask 0x20 and value 0 gives 0x01.
      DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
      w->listExStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return w->listExStyle;
    case LVM_GETITEMCOUNT:
      return static_cast<LRESULT>(w->rows.size());
    case LVM_DELETEALLITEMS:
      w->rows.clear();
      return TRUE;
    case LVM_INSERTITEMW: {
      const LVITEMW* item = reinterpret_cast<const LVITEMW*>(lParam);
      // A row is inserted through its first cell only; the other cells are filled by later set
      // messages.
      if (!item || item->iSubItem != 0 || item->iItem < 0) return -1;
      size_t at = std::min(static_cast<size_t>(item->iItem), w->rows.size());
      std::vector<std::wstring> row(1);
      if ((item->mask & LVIF_TEXT) && item->pszText) row[0] = item->pszText;
      w->rows.insert(w->rows.begin() + static_cast<long>(at), row);
      return static_cast<LRESULT>(at);
    }
    case LVM_SETITEMW:
    case LVM_SETITEMTEXTW: {
      const LVITEMW* item = reinterpret_cast<const LVITEMW*>(lParam);
      // LVM_SETITEMW carries the row in the structure, LVM_SETITEMTEXTW in wParam. A negative row
      // becomes a huge size_t and fails the range check below.
      size_t row = message == LVM_SETITEMW ? static_cast<size_t>(item ? item->iItem : -1) : wParam;
      if (!item || row >= w->rows.size() || item->iSubItem < 0) return FALSE;
      auto& cells = w->rows[row];
      size_t sub = static_cast<size_t>(item->iSubItem);
      // Writing subitem 3 of a one-cell row makes four cells, with 1 and 2 left empty.
      if (cells.size() <= sub) cells.resize(sub + 1);
      cells[sub] = item->pszText ? item->pszText : L"";
      return TRUE;
    }
    case LVM_GETITEMTEXTW: {
      LVITEMW* item = reinterpret_cast<LVITEMW*>(lParam);
      if (!item || wParam >= w->rows.size() || item->iSubItem < 0 || !item->pszText || item->cchTextMax <= 0) return 0;
      const auto& cells = w->rows[wParam];
      // A cell that was never written reads as empty text and is no error.
      std::wstring text = static_cast<size_t>(item->iSubItem) < cells.size() ? cells[item->iSubItem] : L"";
      size_t n = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
      std::copy(text.begin(), text.begin() + static_cast<long>(n), item->pszText);
      item->pszText[n] = 0;
      // This counts the characters copied, which is less than the full length when the buffer was
      // short.
      return static_cast<LRESULT>(n);
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace kvwin

// Registration runs once per process, so repeated calls do no harm.
void InitCommonControls(void) { kvwin::RegisterSystemClasses(); }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  kvwin::RegisterSystemClasses();
  // The requested class set is not looked at: the same classes are registered whatever it holds,
  // and the result only says whether a structure was passed.
  return init != nullptr;
}
