// The registry: a view of the simulated machine's keys. An open key is a
// path; every query reads the machine's current content.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel32_handles.h"
#include "machine.h"
#include "windows_install.h"

// Returned when a handle is still open but its path no longer exists in the machine, as opposed to
// a handle that was never a key.
#define ERROR_KEY_DELETED 1018L

namespace {

// Holds a path and no content, so an open handle does not keep its key alive. Once the key is
// deleted, queries through the handle report ERROR_KEY_DELETED; if the same path is created again,
// the handle works again.
class RegKey : public kvwin::KernelObject {
 public:
  explicit RegKey(std::wstring path) : m_path(std::move(path)) {}
  const std::wstring& Path() const { return m_path; }

 private:
  std::wstring m_path;
};

const wchar_t* PredefinedRoot(HKEY key) {
  // Compared as the macros make them: sign-extended on the 64-bit host.
  if (key == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return L"HKEY_USERS";
  if (key == HKEY_CURRENT_CONFIG) return L"HKEY_CURRENT_CONFIG";
  // Null doubles as the answer "not predefined", which RegCloseKey and RegSetValueExW test for.
  return nullptr;
}

// The path of an open or predefined key; false for anything else.
bool KeyPath(HKEY key, std::wstring* path) {
  // Predefined keys are constants rather than entries made by NewHandle, so they are sorted out
  // before the handle lookup.
  if (const wchar_t* root = PredefinedRoot(key)) {
    *path = root;
    return true;
  }
  auto open = kvwin::Lookup<RegKey>(key);
  if (!open) return false;
  *path = open->Path();
  return true;
}

// The key of the view the access asks for; a key opened in the 64-bit view
// keeps that view for its subkeys, as its path already lies in it.
std::wstring InView(const std::wstring& path, REGSAM access) {
  // The 64-bit flag is the one access bit that has an effect here; without it the path passes
  // through unchanged.
  return (access & KEY_WOW64_64KEY) ? kvsim::NativeRegistryPath(path) : path;
}

}  // namespace

// Opens without creating. The view is applied to the joined path, and only then is existence
// tested, so the handle stores the path that was really found. On failure *result is left as it
// was.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  (void)options, (void)access;
  if (!result) return ERROR_INVALID_PARAMETER;
  std::wstring path;
  if (!KeyPath(key, &path)) return ERROR_INVALID_HANDLE;
  // A null or empty subkey gives a second, independent handle to the same key, which the caller
  // closes separately.
  if (subKey && *subKey) path += std::wstring(L"\\") + subKey;
  path = InView(path, access);
  if (!kvsim::Machine::Get().KeyExists(path)) return ERROR_FILE_NOT_FOUND;
  *result = static_cast<HKEY>(kvwin::NewHandle(std::make_shared<RegKey>(path)));
  return ERROR_SUCCESS;
}

LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  // Without a subkey the caller gets its own handle back, not a new one.
  if (!subKey || !*subKey) {
    std::wstring path;
    if (!KeyPath(key, &path)) return ERROR_INVALID_HANDLE;
    *result = key;
    return ERROR_SUCCESS;
  }
  // MAXIMUM_ALLOWED does not contain the 64-bit view bit, so the subkey is looked up in whatever
  // view the parent path already lies in.
  return RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

// Serves three kinds of call: type only, size only with a null data pointer, and the full read.
// With a 10-byte value and a 4-byte buffer, *dataSize becomes 10, the buffer stays untouched and
// ERROR_MORE_DATA is returned.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  std::wstring path;
  if (!KeyPath(key, &path)) return ERROR_INVALID_HANDLE;
  kvsim::Machine& machine = kvsim::Machine::Get();
  // Tested before the value, so that a vanished key and a missing value give different errors.
  if (!machine.KeyExists(path)) return ERROR_KEY_DELETED;
  kvsim::RegistryValue value;
  // A null name means the key's default value, which is kept under the empty name; setting and
  // deleting use the same mapping.
  if (!machine.GetValue(path, valueName ? valueName : L"", &value)) return ERROR_FILE_NOT_FOUND;
  // Written before the size test, so the caller learns the type even when the buffer is too small.
  if (type) *type = value.type;
  const DWORD needed = static_cast<DWORD>(value.data.size());
  if (!dataSize) return ERROR_SUCCESS;
  if (data) {
    if (*dataSize < needed) {
      *dataSize = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, value.data.data(), needed);
  }
  *dataSize = needed;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (PredefinedRoot(key)) return ERROR_SUCCESS;
  // CloseHandle is reached only for a handle that looks up as a registry key; a predefined key has
  // already returned success with nothing to close.
  if (!kvwin::Lookup<RegKey>(key)) return ERROR_INVALID_HANDLE;
  CloseHandle(key);
  return ERROR_SUCCESS;
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR className,
                   LPDWORD classLength, PFILETIME lastWriteTime) {
  if (!name || !nameLength || reserved) return ERROR_INVALID_PARAMETER;
  std::wstring path;
  if (!KeyPath(key, &path)) return ERROR_INVALID_HANDLE;
  kvsim::Machine& machine = kvsim::Machine::Get();
  if (!machine.KeyExists(path)) return ERROR_KEY_DELETED;
  // The list is fetched anew for each index and no position is remembered. Deleting subkeys while
  // counting up can therefore skip some; delete from the highest index down or keep asking for
  // index 0.
  std::vector<std::wstring> names = machine.SubKeys(path);
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  const std::wstring& found = names[index];
  // The terminator counts on the way in but not on the way out: a five-character name needs
  // *nameLength of at least 6 and returns 5. When the room is too small, *nameLength is not
  // changed.
  if (found.size() + 1 > *nameLength) return ERROR_MORE_DATA;
  std::memcpy(name, found.c_str(), (found.size() + 1) * sizeof(wchar_t));
  *nameLength = static_cast<DWORD>(found.size());
  // No class names or write times are kept, so these outputs are set to empty and zero rather than
  // left undefined.
  if (className && classLength && *classLength) className[0] = L'\0';
  if (classLength) *classLength = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  (void)className, (void)options, (void)security;
  if (reserved || !result || !subKey) return ERROR_INVALID_PARAMETER;
  std::wstring path;
  if (!KeyPath(key, &path)) return ERROR_INVALID_HANDLE;
  kvsim::Machine& machine = kvsim::Machine::Get();
  if (!machine.KeyExists(path)) return ERROR_KEY_DELETED;
  if (*subKey) path += std::wstring(L"\\") + subKey;
  path = InView(path, access);
  // Remembered before the key is made, since afterwards a new key and an old one look the same and
  // the disposition could not be told.
  bool existed = machine.KeyExists(path);
  if (!existed) machine.CreateKey(path);
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = static_cast<HKEY>(kvwin::NewHandle(std::make_shared<RegKey>(path)));
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  if (reserved || (!data && size)) return ERROR_INVALID_PARAMETER;
  std::wstring path;
  // KeyPath accepts the predefined roots too, so they are turned away separately: values can be
  // set only through an opened key.
  if (!KeyPath(key, &path) || PredefinedRoot(key)) return ERROR_INVALID_HANDLE;
  kvsim::Machine& machine = kvsim::Machine::Get();
  if (!machine.KeyExists(path)) return ERROR_KEY_DELETED;
  kvsim::RegistryValue value;
  value.type = type;
  if (size) value.data.assign(data, data + size);
  machine.SetValue(path, valueName ? valueName : L"", value);
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::wstring path;
  if (!KeyPath(key, &path)) return ERROR_INVALID_HANDLE;
  // An empty subkey means the key behind the handle itself; a null one was refused above.
  if (*subKey) path += std::wstring(L"\\") + subKey;
  kvsim::Machine& machine = kvsim::Machine::Get();
  // A tree has to be removed from the bottom up: while A\B\C exists, deleting A\B gives
  // ERROR_ACCESS_DENIED. The search for a backslash below catches a bare root, whose path has
  // none.
  if (!machine.KeyExists(path)) return ERROR_FILE_NOT_FOUND;
  // The NT rule: only a leaf goes, so a slip of the path cannot take a tree.
  if (!machine.SubKeys(path).empty() || path.find(L'\\') == std::wstring::npos) return ERROR_ACCESS_DENIED;
  machine.DeleteKey(path);
  return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  std::wstring path;
  if (!KeyPath(key, &path)) return ERROR_INVALID_HANDLE;
  kvsim::Machine& machine = kvsim::Machine::Get();
  if (!machine.KeyExists(path)) return ERROR_KEY_DELETED;
  kvsim::RegistryValue value;
  std::wstring name = valueName ? valueName : L"";
  // Read only to learn whether the value exists, so that a missing one gives ERROR_FILE_NOT_FOUND;
  // the content is discarded.
  if (!machine.GetValue(path, name, &value)) return ERROR_FILE_NOT_FOUND;
  machine.DeleteValue(path, name);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  // Turning null into an empty string gets past the null test of RegCreateKeyExW. The result is
  // then a new handle to the same key, unlike RegOpenKeyW, which returns the caller's own.
  return RegCreateKeyExW(key, subKey ? subKey : L"", 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr,
                         result, nullptr);
}
