// LoadStringW over the string blocks of the host module: block n holds the
// strings 16 * (n - 1) to 16 * n - 1, each a length word and that many
// UTF-16 units, with length 0 for an id that has no string.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "resources_image.h"

namespace {

// The texts handed out as read-only pointers (buffer size 0). Windows points
// into the module; here the UTF-16 must first become wchar_t, so each text
// is decoded once and kept for the life of the process.
const wchar_t* PinnedText(const BYTE* key, std::wstring text) {
  static std::mutex* lock = new std::mutex();
  static auto* texts = new std::map<const BYTE*, std::wstring>();
  std::lock_guard<std::mutex> g(*lock);
  auto it = texts->find(key);
  if (it == texts->end()) it = texts->emplace(key, std::move(text)).first;
  return it->second.c_str();
}

}  // namespace

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  if (buffer == nullptr || bufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const kvwin::ResEntry* block =
      kvwin::FindEntry(instance, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  const BYTE* p = block ? block->data : nullptr;
  const BYTE* end = block ? block->data + block->size : nullptr;
  WORD length = 0;
  for (UINT i = 0; p && i <= (id & 15); ++i) {
    if (end - p < 2) {
      p = nullptr;
      break;
    }
    length = static_cast<WORD>(p[0] | (p[1] << 8));
    p += 2;
    if (static_cast<size_t>(end - p) < 2u * length) {
      p = nullptr;
      break;
    }
    if (i < (id & 15)) p += 2 * length;
  }
  if (!p || length == 0) {
    if (bufferMax > 0) buffer[0] = L'\0';
    if (p) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  std::vector<WORD> units(length);
  for (WORD i = 0; i < length; ++i) units[i] = static_cast<WORD>(p[2 * i] | (p[2 * i + 1] << 8));
  std::wstring text = kvwin::DecodeUtf16(units.data(), units.size());
  if (bufferMax == 0) {
    *reinterpret_cast<const wchar_t**>(buffer) = PinnedText(p, text);
    return static_cast<int>(text.size());
  }
  size_t n = text.size() < static_cast<size_t>(bufferMax - 1) ? text.size() : static_cast<size_t>(bufferMax - 1);
  text.copy(buffer, n);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}
