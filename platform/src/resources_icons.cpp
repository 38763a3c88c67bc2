// Icons from the host module: an RT_GROUP_ICON directory names the RT_ICON
// images of each size; LoadImageW picks the best fit for the size asked.
// There is no screen, so an icon handle only records which image it is.
#include <windows.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "resources_image.h"

namespace {

// An icon handle is a pointer to one of these. Width and height are the size asked for, not the
// size of the chosen image, and image points into the module's data, which the icon does not own.
struct HostIcon {
  int width;
  int height;
  const BYTE* image;
  DWORD size;
  bool shared;
};

// One lock guards both containers. live holds the icons whose handles are valid, shared ones
// included; shared finds an LR_SHARED icon again by module, group entry and final size.
struct IconTable {
  std::mutex lock;
  std::set<HostIcon*> live;
  std::map<std::tuple<HMODULE, const void*, int, int>, HostIcon*> shared;
};

IconTable& Icons() {
  static IconTable* table = new IconTable();
  return *table;
}

struct HostBitmap {
  int width;
  int height;
  int bitsPerPixel;
};

// Handles are checked against live by address before they are dereferenced, so a foreign or
// deleted object is refused without being read.
struct BitmapTable {
  std::mutex lock;
  std::set<HostBitmap*> live;
};

BitmapTable& Bitmaps() {
  static BitmapTable* table = new BitmapTable();
  return *table;
}

HBITMAP NewBitmap(int width, int height, int bitsPerPixel) {
  HostBitmap* b = new HostBitmap{width, height, bitsPerPixel};
  BitmapTable& t = Bitmaps();
  std::lock_guard<std::mutex> g(t.lock);
  t.live.insert(b);
  return b;
}

// A directory entry's size byte: 0 stands for 256.
int EntrySize(BYTE b) { return b == 0 ? 256 : b; }

}  // namespace

// Scores each directory entry and returns the id of the lowest score, or 0 for an empty directory.
// The directory carries no length, so the caller must know that all 14-byte entries counted in its
// 6-byte header are there; LoadImageW checks this first.
int LookupIconIdFromDirectoryEx(LPBYTE directory, BOOL icon, int cx, int cy, UINT flags) {
  (void)flags;
  if (!directory || !icon) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WORD count = static_cast<WORD>(directory[4] | (directory[5] << 8));
  int best = 0;
  long bestScore = 0;
  for (WORD i = 0; i < count; ++i) {
    const BYTE* e = directory + 6 + 14 * i;
    int w = EntrySize(e[0]), h = EntrySize(e[1]);
    int bits = e[6] | (e[7] << 8);
    // Closest size first; among equally close, the larger image (shrinking
    // looks better than stretching), then the deeper colour.
    long distance = std::labs(static_cast<long>(w - cx)) + std::labs(static_cast<long>(h - cy));
    // Asked for 32x32 with 32-bit images of 16 and 48, both distances are 32: 16 scores 131072 -
    // 32 = 131040 and 48 scores 131072 - 2048 - 32 = 128992, so 48 wins.
    long score = distance * 4096 - (w >= cx ? 2048 : 0) - bits;
    int id = e[12] | (e[13] << 8);
    if (best == 0 || score < bestScore) {
      best = id;
      bestScore = score;
    }
  }
  return best;
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  if (type != IMAGE_ICON || instance == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const kvwin::ResEntry* group =
      kvwin::FindEntry(instance, RT_GROUP_ICON, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  if (!group || group->size < 6) return nullptr;
  LPBYTE directory = const_cast<BYTE*>(group->data);
  WORD count = static_cast<WORD>(directory[4] | (directory[5] << 8));
  // Three entries need 6 + 14 * 3 = 48 bytes; a shorter group would make the lookup below read
  // past its data.
  if (count == 0 || group->size < 6u + 14u * count) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // Zero sizes are settled before the key is built, so a default-size request and an explicit
  // 32x32 one share the same icon.
  if (cx == 0) cx = (flags & LR_DEFAULTSIZE) ? 32 : EntrySize(directory[6]);
  if (cy == 0) cy = (flags & LR_DEFAULTSIZE) ? 32 : EntrySize(directory[7]);

  IconTable& t = Icons();
  auto key = std::make_tuple(static_cast<HMODULE>(instance), static_cast<const void*>(group), cx, cy);
  if (flags & LR_SHARED) {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.shared.find(key);
    if (it != t.shared.end()) return it->second;
  }
  int id = LookupIconIdFromDirectoryEx(directory, TRUE, cx, cy, flags);
  // The image is sought in the group's own language first, so that a localized group gets its
  // matching image; the neutral search is the wider fallback.
  const kvwin::ResEntry* image = kvwin::FindEntry(instance, RT_ICON, MAKEINTRESOURCEW(id), group->language);
  if (!image) image = kvwin::FindEntry(instance, RT_ICON, MAKEINTRESOURCEW(id), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  if (!image) return nullptr;

  HostIcon* icon = new HostIcon{cx, cy, image->data, image->size, (flags & LR_SHARED) != 0};
  std::lock_guard<std::mutex> g(t.lock);
  if (icon->shared) {
    auto inserted = t.shared.emplace(key, icon);
    // The lock was free during the lookup, so emplace decides the race: the loser drops its icon,
    // not yet in live, and returns the winner's handle.
    if (!inserted.second) {  // another thread loaded it meanwhile
      delete icon;
      return inserted.first->second;
    }
  }
  t.live.insert(icon);
  return icon;
}

BOOL DestroyIcon(HICON handle) {
  IconTable& t = Icons();
  std::lock_guard<std::mutex> g(t.lock);
  HostIcon* icon = static_cast<HostIcon*>(handle);
  if (t.live.count(icon) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (icon->shared) return TRUE;  // lives with the process, as on Windows
  t.live.erase(icon);
  delete icon;
  return TRUE;
}

// Each successful call makes two new bitmaps, which the caller has to delete. The size is copied
// out under the icon lock, and that lock is released before NewBitmap takes the bitmap lock, so
// the two are never held together.
BOOL GetIconInfo(HICON handle, PICONINFO info) {
  int width = 0, height = 0;
  {
    IconTable& t = Icons();
    std::lock_guard<std::mutex> g(t.lock);
    HostIcon* icon = static_cast<HostIcon*>(handle);
    if (!info || t.live.count(icon) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    width = icon->width;
    height = icon->height;
  }
  info->fIcon = TRUE;
  info->xHotspot = static_cast<DWORD>(width / 2);
  info->yHotspot = static_cast<DWORD>(height / 2);
  info->hbmMask = NewBitmap(width, height, 1);
  info->hbmColor = NewBitmap(width, height, 32);
  return TRUE;
}

// GDI's GetObjectW and DeleteObject come here for the icons' bitmaps; -1
// and false say the object is none of them.
namespace kvwin {

int BitmapGetObject(HGDIOBJ object, int size, LPVOID out) {
  BitmapTable& t = Bitmaps();
  std::lock_guard<std::mutex> g(t.lock);
  HostBitmap* b = static_cast<HostBitmap*>(object);
  if (t.live.count(b) == 0) return -1;
  if (!out) return static_cast<int>(sizeof(BITMAP));
  if (size < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAP* bm = static_cast<BITMAP*>(out);
  bm->bmType = 0;
  bm->bmWidth = b->width;
  bm->bmHeight = b->height;
  // Rows are padded to whole 16-bit words: 20 pixels at 1 bit give (20 + 15) / 16 * 2 = 4 bytes.
  bm->bmWidthBytes = ((b->width * b->bitsPerPixel + 15) / 16) * 2;
  bm->bmPlanes = 1;
  bm->bmBitsPixel = static_cast<WORD>(b->bitsPerPixel);
  bm->bmBits = nullptr;
  return static_cast<int>(sizeof(BITMAP));
}

bool BitmapDelete(HGDIOBJ object) {
  BitmapTable& t = Bitmaps();
  std::lock_guard<std::mutex> g(t.lock);
  HostBitmap* b = static_cast<HostBitmap*>(object);
  if (t.live.erase(b) == 0) return false;
  delete b;
  return true;
}

}  // namespace kvwin
