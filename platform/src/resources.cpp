// The host module's resources: the .res image that windres made from
// resources/, linked in as kvresources. The image is a sequence of records
// (header with type, name and language, then the data, each DWORD-aligned),
// the same records a PE resource section is built from.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel32_module.h"
#include "resources_image.h"

extern "C" {
// Defined by the generated object of kvresources; absent (null) in a
// program that links no resources.
extern const unsigned char kv_module_res[] __attribute__((weak));
extern const size_t kv_module_res_size __attribute__((weak));
}

namespace kvwin {

namespace {

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD Dword(const BYTE* p) { return static_cast<DWORD>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24)); }

wchar_t Upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

// Reads an ordinal or a string name at p; false when it runs past end.
bool ReadName(const BYTE*& p, const BYTE* end, ResName* out) {
  if (end - p < 2) return false;
  if (Word(p) == 0xFFFF) {
    if (end - p < 4) return false;
    out->isId = true;
    out->id = Word(p + 2);
    p += 4;
    return true;
  }
  out->isId = false;
  std::vector<WORD> units;
  while (true) {
    if (end - p < 2) return false;
    WORD c = Word(p);
    p += 2;
    if (c == 0) break;
    units.push_back(c);
  }
  out->name = DecodeUtf16(units.data(), units.size());
  for (auto& c : out->name) c = Upper(c);
  return true;
}

std::vector<ResEntry> Parse(const BYTE* image, size_t size) {
  std::vector<ResEntry> entries;
  size_t pos = 0;
  while (pos + 8 <= size) {
    DWORD dataSize = Dword(image + pos);
    DWORD headerSize = Dword(image + pos + 4);
    if (headerSize < 8 || pos + headerSize + dataSize > size) break;
    const BYTE* p = image + pos + 8;
    const BYTE* headerEnd = image + pos + headerSize;
    ResEntry e;
    if (!ReadName(p, headerEnd, &e.type) || !ReadName(p, headerEnd, &e.name)) break;
    p = image + ((p - image + 3) & ~static_cast<size_t>(3));
    if (headerEnd - p < 16) break;
    e.language = Word(p + 6);
    e.data = image + pos + headerSize;
    e.size = dataSize;
    // The image starts with an empty record that marks the format.
    if (!(e.type.isId && e.type.id == 0)) entries.push_back(e);
    pos = (pos + headerSize + dataSize + 3) & ~static_cast<size_t>(3);
  }
  return entries;
}

bool NameMatches(const ResName& stored, LPCWSTR wanted) {
  if (IS_INTRESOURCE(wanted)) return stored.isId && stored.id == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(wanted));
  if (wanted[0] == L'#') {
    unsigned long id = 0;
    for (const wchar_t* c = wanted + 1; *c; ++c) {
      if (*c < L'0' || *c > L'9') return false;
      id = id * 10 + static_cast<unsigned long>(*c - L'0');
      if (id > 0xFFFF) return false;
    }
    return stored.isId && stored.id == id;
  }
  if (stored.isId) return false;
  size_t i = 0;
  for (; wanted[i]; ++i) {
    if (i >= stored.name.size() || Upper(wanted[i]) != stored.name[i]) return false;
  }
  return i == stored.name.size();
}

HMODULE MainModule() {
  static const char token = 0;
  return const_cast<char*>(&token);
}

}  // namespace

std::wstring DecodeUtf16(const WORD* units, size_t count) {
  std::wstring out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    WORD c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out += L'\xFFFD';
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

namespace {

struct DataModule {
  bool loaded = true;
  std::vector<BYTE> image;
  std::vector<ResEntry> entries;
};

std::mutex& DataModulesLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Kept after FreeLibrary too, as a mapping may outlive it in a thread that
// still reads; only the handle stops working.
std::map<HMODULE, DataModule*>& DataModules() {
  static auto* modules = new std::map<HMODULE, DataModule*>();
  return *modules;
}

}  // namespace

HMODULE LoadDataModule(const std::string& hostFile) {
  FILE* f = std::fopen(hostFile.c_str(), "rb");
  if (!f) return nullptr;
  auto* module = new DataModule();
  BYTE buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) module->image.insert(module->image.end(), buffer, buffer + n);
  std::fclose(f);
  module->entries = Parse(module->image.data(), module->image.size());
  // As Windows marks a module mapped as data: the low bit of its handle.
  HMODULE handle = reinterpret_cast<HMODULE>(reinterpret_cast<ULONG_PTR>(module) | 1);
  std::lock_guard<std::mutex> g(DataModulesLock());
  DataModules()[handle] = module;
  return handle;
}

bool FreeDataModule(HMODULE module) {
  std::lock_guard<std::mutex> g(DataModulesLock());
  auto it = DataModules().find(module);
  if (it == DataModules().end() || !it->second->loaded) return false;
  it->second->loaded = false;
  return true;
}

const std::vector<ResEntry>* ModuleResources(HMODULE module) {
  if (module != nullptr && module != MainModule()) {
    std::lock_guard<std::mutex> g(DataModulesLock());
    auto it = DataModules().find(module);
    return it == DataModules().end() || !it->second->loaded ? nullptr : &it->second->entries;
  }
  if (&kv_module_res_size == nullptr || kv_module_res == nullptr) return nullptr;
  // Built on first use: resources may be loaded during static construction.
  static const std::vector<ResEntry>* entries = new std::vector<ResEntry>(Parse(kv_module_res, kv_module_res_size));
  return entries;
}

std::vector<WORD> SearchOrder(WORD language) {
  std::vector<WORD> order;
  auto add = [&order](WORD l) {
    for (WORD o : order)
      if (o == l) return;
    order.push_back(l);
  };
  // A named language falls back to its primary language and then to the
  // neutral one, never to English or to whatever else the module holds.
  if (PRIMARYLANGID(language) != LANG_NEUTRAL) {
    add(language);
    add(MAKELANGID(PRIMARYLANGID(language), SUBLANG_NEUTRAL));
    add(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    return order;
  }
  WORD user = GetUserDefaultLangID();
  add(user);
  add(MAKELANGID(PRIMARYLANGID(user), SUBLANG_NEUTRAL));
  add(MAKELANGID(PRIMARYLANGID(user), SUBLANG_DEFAULT));
  add(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  add(MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
  add(MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT));
  add(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  add(MAKELANGID(LANG_ENGLISH, SUBLANG_NEUTRAL));
  return order;
}

const ResEntry* FindEntry(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  const std::vector<ResEntry>* entries = ModuleResources(module);
  if (!entries || type == nullptr || name == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  std::vector<const ResEntry*> candidates;
  bool typeSeen = false;
  for (const ResEntry& e : *entries) {
    if (!NameMatches(e.type, type)) continue;
    typeSeen = true;
    if (NameMatches(e.name, name)) candidates.push_back(&e);
  }
  if (candidates.empty()) {
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  for (WORD l : SearchOrder(language)) {
    for (const ResEntry* e : candidates)
      if (e->language == l) return e;
  }
  if (PRIMARYLANGID(language) == LANG_NEUTRAL) return candidates.front();
  SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
  return nullptr;
}

}  // namespace kvwin

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName == nullptr) return kvwin::MainModule();
  if (HMODULE system = kvwin::SystemModule(moduleName)) return system;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  return const_cast<kvwin::ResEntry*>(kvwin::FindEntry(module, type, name, language));
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  return FindResourceExW(module, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  (void)module;
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<BYTE*>(static_cast<kvwin::ResEntry*>(resource)->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  (void)module;
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<kvwin::ResEntry*>(resource)->size;
}

BOOL FreeResource(HGLOBAL data) {
  (void)data;
  return FALSE;
}
