// Host GDI: device contexts, fonts and brushes, and the fixed text model
// (see gdi32.h). Nothing is drawn; a device context only remembers what is
// selected into it and its colours.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>

#include "resources_image.h"
#include "user32_internal.h"

namespace kvwin {
namespace {

// Stored with each object so that a lookup can reject a handle of another kind, such as a brush
// passed as a font.
enum class Kind { Font, Brush, Dc };

// One record serves all kinds: font is meant for fonts, color for brushes, and the last group for
// device contexts. The initial values are those a new device context starts with.
struct GdiObject {
  Kind kind;
  LOGFONTW font{};
  COLORREF color = 0;
  bool stock = false;
  // Device contexts.
  HGDIOBJ selectedFont = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
};

// A handle is the address of its object and also the key of the map. The map owns the object, so
// erasing the entry frees it and ends the handle.
struct Table {
  std::mutex lock;
  std::map<const void*, std::unique_ptr<GdiObject>> objects;
};

Table& Objects() {
  // Allocated once and never freed, so the table still exists while static objects are being
  // destroyed at exit.
  static Table* t = new Table();
  return *t;
}

// Takes the lock itself. The mutex is not recursive, so calling this with the lock held would
// deadlock.
HGDIOBJ Add(std::unique_ptr<GdiObject> o) {
  Table& t = Objects();
  std::lock_guard<std::mutex> g(t.lock);
  // The address has to be read before the move, which leaves o empty.
  HGDIOBJ h = o.get();
  t.objects[h] = std::move(o);
  return h;
}

// With the table's lock held.
GdiObject* Find(HGDIOBJ h, Kind kind) {
  auto it = Objects().objects.find(h);
  if (it == Objects().objects.end() || it->second->kind != kind) return nullptr;
  return it->second.get();
}

HFONT StockFont() {
  // Made on the first call and shared from then on. That first call goes through Add, so StockFont
  // must not be called with the table locked.
  static HFONT font = []() {
    auto o = std::make_unique<GdiObject>();
    o->kind = Kind::Font;
    o->stock = true;
    o->font.lfHeight = -11;
    o->font.lfWeight = FW_NORMAL;
    wcscpy(o->font.lfFaceName, L"MS Shell Dlg");
    return static_cast<HFONT>(Add(std::move(o)));
  }();
  return font;
}

}  // namespace

FontMetrics MetricsOf(HFONT font) {
  // Stays in force when the handle is null or no longer a font, so a measurement still gives the
  // default 13-pixel cell.
  LONG height = -11;
  {
    std::lock_guard<std::mutex> g(Objects().lock);
    if (GdiObject* o = Find(font, Kind::Font)) height = o->font.lfHeight;
  }
  // A character height (negative) excludes the internal leading the cell
  // height includes: 11 pixels of character in a 13-pixel cell.
  int cell = height < 0 ? MulDiv(-height, 13, 11) : (height == 0 ? 13 : static_cast<int>(height));
  // The width follows from the cell, at least one pixel. Height -11 gives a cell of 13 and a width
  // of 6; -13 gives 15 and 7, both rounded to the nearest pixel.
  return FontMetrics{cell, std::max(1, MulDiv(cell, 6, 13))};
}

HFONT DialogFont(const std::wstring& face, int pointSize, int weight, bool italic) {
  LOGFONTW lf{};
  // Points to pixels at 96 dpi, negative because it is a character height: 8 points are 10.67,
  // rounded to 11, which MetricsOf turns into the 13-pixel cell.
  lf.lfHeight = -MulDiv(pointSize, 96, 72);
  lf.lfWeight = weight;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  // Copies one character less than the array holds; the cleared record supplies the terminator for
  // a long name.
  wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

}  // namespace kvwin

using kvwin::GdiObject;
using kvwin::Kind;

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto o = std::make_unique<GdiObject>();
  o->kind = Kind::Font;
  o->font = *font;
  // The caller's array may be full without a terminator, so the copy is cut off at its last
  // position.
  o->font.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(kvwin::Add(std::move(o)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto o = std::make_unique<GdiObject>();
  o->kind = Kind::Brush;
  o->color = color;
  return static_cast<HBRUSH>(kvwin::Add(std::move(o)));
}

HGDIOBJ GetStockObject(int index) {
  if (index == DEFAULT_GUI_FONT || index == SYSTEM_FONT) return kvwin::StockFont();
  // Made once and marked as stock, so DeleteObject reports success but leaves the shared brush in
  // place.
  static HGDIOBJ white = []() {
    HBRUSH b = CreateSolidBrush(RGB(255, 255, 255));
    kvwin::Objects().objects[b]->stock = true;
    return b;
  }();
  return index == WHITE_BRUSH || index == NULL_BRUSH ? white : nullptr;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  // Bitmaps are kept elsewhere and asked first. A negative answer means the handle is not one of
  // them, and the search goes on among the fonts.
  int bitmap = kvwin::BitmapGetObject(object, size, out);
  if (bitmap >= 0) return bitmap;
  std::lock_guard<std::mutex> g(kvwin::Objects().lock);
  GdiObject* o = kvwin::Find(object, Kind::Font);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Without a buffer the answer is the size needed; with a smaller one, only the bytes that fit
  // are copied and counted.
  if (!out) return static_cast<int>(sizeof(LOGFONTW));
  int n = std::min(size, static_cast<int>(sizeof(LOGFONTW)));
  if (n <= 0) return 0;
  std::memcpy(out, &o->font, static_cast<size_t>(n));
  return n;
}

BOOL DeleteObject(HGDIOBJ object) {
  if (kvwin::BitmapDelete(object)) return TRUE;
  std::lock_guard<std::mutex> g(kvwin::Objects().lock);
  auto& objects = kvwin::Objects().objects;
  auto it = objects.find(object);
  // A device context is refused here and has to go through ReleaseDC or DeleteDC.
  if (it == objects.end() || it->second->kind == Kind::Dc) return FALSE;
  if (it->second->stock) return TRUE;
  objects.erase(it);
  return TRUE;
}

// Each call makes a new context with default colours and the stock font; nothing is remembered per
// window. It stays in the table until it is released.
HDC GetDC(HWND window) {
  if (window && !IsWindow(window)) return nullptr;
  auto o = std::make_unique<GdiObject>();
  o->kind = Kind::Dc;
  o->selectedFont = kvwin::StockFont();
  return static_cast<HDC>(kvwin::Add(std::move(o)));
}

int ReleaseDC(HWND window, HDC dc) {
  (void)window;
  std::lock_guard<std::mutex> g(kvwin::Objects().lock);
  if (!kvwin::Find(dc, Kind::Dc)) return 0;
  kvwin::Objects().objects.erase(dc);
  return 1;
}

HDC CreateCompatibleDC(HDC dc) {
  (void)dc;
  // The source context is not consulted: the new one starts with defaults, not with the other's
  // font or colours.
  return GetDC(nullptr);
}

BOOL DeleteDC(HDC dc) { return ReleaseDC(nullptr, dc); }

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> g(kvwin::Objects().lock);
  GdiObject* d = kvwin::Find(dc, Kind::Dc);
  if (!d) return nullptr;
  if (kvwin::Find(object, Kind::Font)) {
    // The previous font goes back to the caller, who can select it again later to restore the
    // context.
    HGDIOBJ old = d->selectedFont;
    d->selectedFont = object;
    return old;
  }
  // Brushes and bitmaps: nothing is drawn, so nothing needs to be held.
  return kvwin::Find(object, Kind::Brush) ? object : nullptr;
}

namespace {

bool DcMetrics(HDC dc, kvwin::FontMetrics* m) {
  HGDIOBJ font;
  {
    // The lock covers only the reading of the handle. MetricsOf takes the same lock, so it has to
    // be released before that call.
    std::lock_guard<std::mutex> g(kvwin::Objects().lock);
    GdiObject* d = kvwin::Find(dc, Kind::Dc);
    if (!d) return false;
    font = d->selectedFont;
  }
  *m = kvwin::MetricsOf(static_cast<HFONT>(font));
  return true;
}

}  // namespace

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
  kvwin::FontMetrics m;
  if (!size || count < 0 || (count && !text) || !DcMetrics(dc, &m)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // All characters are equally wide: ten of them in the default font measure 60 by 13.
  size->cx = count * m.glyphWidth;
  size->cy = m.height;
  return TRUE;
}

LONG GetTabbedTextExtentW(HDC dc, LPCWSTR text, int count, int tabCount, const INT* tabStops) {
  kvwin::FontMetrics m;
  if (!DcMetrics(dc, &m) || count < 0 || (count && !text)) return 0;
  // Default stops every eight average widths; one given stop repeats.
  int stop = 8 * m.glyphWidth;
  if (tabCount == 1 && tabStops && tabStops[0] > 0) stop = tabStops[0];
  int x = 0;
  for (int i = 0; i < count; ++i) {
    if (text[i] == L'\t') {
      // Moves on to the next stop strictly beyond x. With stops every 48 pixels, 6 goes to 48, and
      // a position already at 48 goes to 96.
      x = (x / stop + 1) * stop;
    } else {
      x += m.glyphWidth;
    }
  }
  // Width in the low word and height in the high word, each cut to 16 bits.
  return MAKELONG(static_cast<WORD>(x), static_cast<WORD>(m.height));
}

BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
  kvwin::FontMetrics m;
  if (!metrics || !DcMetrics(dc, &m)) return FALSE;
  *metrics = TEXTMETRICW{};
  metrics->tmHeight = m.height;
  // Ascent and descent have to add up to the height: 11 + 2 for the default 13. The internal
  // leading grows with the cell, from 2 at 13 pixels to 4 at 26.
  metrics->tmAscent = m.height - 2;
  metrics->tmDescent = 2;
  metrics->tmInternalLeading = m.height * 2 / 13;
  metrics->tmAveCharWidth = m.glyphWidth;
  metrics->tmMaxCharWidth = m.glyphWidth;
  metrics->tmWeight = FW_NORMAL;
  return TRUE;
}

namespace {

COLORREF SetDcColor(HDC dc, COLORREF color, bool text) {
  std::lock_guard<std::mutex> g(kvwin::Objects().lock);
  GdiObject* d = kvwin::Find(dc, Kind::Dc);
  if (!d) return CLR_INVALID;
  // A reference to the chosen field lets one body read the old colour and store the new one for
  // both setters.
  COLORREF& slot = text ? d->textColor : d->bkColor;
  COLORREF old = slot;
  slot = color;
  return old;
}

}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF color) { return SetDcColor(dc, color, true); }
COLORREF SetBkColor(HDC dc, COLORREF color) { return SetDcColor(dc, color, false); }

int SetBkMode(HDC dc, int mode) {
  std::lock_guard<std::mutex> g(kvwin::Objects().lock);
  GdiObject* d = kvwin::Find(dc, Kind::Dc);
  // Zero can only mean failure, as the background modes of GDI start at 1.
  if (!d) return 0;
  int old = d->bkMode;
  d->bkMode = mode;
  return old;
}

int GetDeviceCaps(HDC dc, int index) {
  (void)dc;
  // The same 96 dpi that DialogFont uses to turn points into pixels; the two have to change
  // together. Other capabilities read as 0.
  return index == LOGPIXELSX || index == LOGPIXELSY ? 96 : 0;
}
