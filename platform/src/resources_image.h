// The host module's resource image, shared by the resource calls.
// Internal to platform/.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kvwin {

struct ResName {
  bool isId = true;
  WORD id = 0;
  std::wstring name;  // upper case, as Windows stores resource names
};

struct ResEntry {
  ResName type;
  ResName name;
  WORD language = 0;
  const BYTE* data = nullptr;
  DWORD size = 0;
};

// The resources of a module: the executable's (NULL or its handle), a data
// module's, or none.
const std::vector<ResEntry>* ModuleResources(HMODULE module);

// A module loaded as a data file from a compiled resource file (.res) on the
// host: its handle, or null when the file cannot be read. Freed once.
HMODULE LoadDataModule(const std::string& hostFile);
bool FreeDataModule(HMODULE module);

// The languages tried for a request, in order (see resources.h).
std::vector<WORD> SearchOrder(WORD language);

// The best entry for the request, or null with the thread's last error set.
const ResEntry* FindEntry(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);

// UTF-16 as the resources store it into the host's 32-bit wchar_t.
std::wstring DecodeUtf16(const WORD* units, size_t count);

// The icons' bitmaps behind GDI's object calls: -1 / false for another object.
int BitmapGetObject(HGDIOBJ object, int size, LPVOID out);
bool BitmapDelete(HGDIOBJ object);

}  // namespace kvwin
