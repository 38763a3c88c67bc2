// Task memory, GUID text, class monikers and the running object table. The
// table is the process's; the simulated shell asks it for the objects
// registered under class monikers before it autoplays a volume.
#include <shobjidl.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ole32_com.h"
#include "shell.h"

const IID IID_IQueryCancelAutoPlay = {0xDDEFE873, 0x6997, 0x4E68, {0xBE, 0x26, 0x39, 0xB6, 0x33, 0xAD, 0xBE, 0x12}};

namespace {

const IID kIidMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidRunningObjectTable = {0x00000010, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// No braces, since the callers add their own framing. The text has 36 characters, so it fits the
// buffer with its terminator.
std::wstring GuidText(const GUID& g) {
  wchar_t text[40];
  std::swprintf(text, 40, L"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
                g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The copy belongs to the caller, who frees it with CoTaskMemFree; null means that the allocation
// failed.
LPOLESTR TaskCopy(const std::wstring& text) {
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

class ClassMoniker : public IMoniker {
 public:
  explicit ClassMoniker(const CLSID& clsid) : m_clsid(clsid) {}
  const CLSID& Clsid() const { return m_clsid; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == kIidMoniker) {
      AddRef();
      *object = static_cast<IMoniker*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decremented value is kept in a local because the object must not be touched after the
    // delete, and once the count has dropped another thread may delete it.
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  // The running object table stores and compares monikers by this text, and ParseClassMonikerName
  // reads the class back from it. The "clsid:" prefix and the digit grouping must stay in step
  // with that parser.
  HRESULT STDMETHODCALLTYPE GetDisplayName(void* bindContext, IMoniker* left, LPOLESTR* name) override {
    (void)bindContext, (void)left;
    if (!name) return E_POINTER;
    *name = TaskCopy(L"clsid:" + GuidText(m_clsid) + L":");
    return *name ? S_OK : E_OUTOFMEMORY;
  }

 private:
  virtual ~ClassMoniker() = default;
  std::atomic<ULONG> m_refs{1};
  CLSID m_clsid;
};

// Gives an empty string for a null moniker or one that cannot name itself. Register refuses empty
// names, so a lookup with this result finds nothing.
std::wstring DisplayName(IMoniker* moniker) {
  LPOLESTR name = nullptr;
  if (!moniker || FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || !name) return std::wstring();
  std::wstring out(name);
  CoTaskMemFree(name);
  return out;
}

struct Entry {
  DWORD cookie;
  std::wstring name;
  IUnknown* object;  // one reference of the table's
};

// Entries are keyed by display name, so two separate monikers for one class are equal here. m_lock
// guards the entries and the last cookie; each entry owns one reference to its object, from
// Register until Revoke.
class Table : public IRunningObjectTable {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == kIidRunningObjectTable) {
      *object = static_cast<IRunningObjectTable*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // One table for the process, never destroyed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  // The counts are constants, so a caller's extra Release cannot destroy the table; QueryInterface
  // can therefore skip AddRef.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) override {
    (void)flags;
    if (!object || !name || !cookie) return E_INVALIDARG;
    // The name is fetched before locking, since the moniker may be the caller's own class and its
    // code should not run under m_lock.
    std::wstring text = DisplayName(name);
    if (text.empty()) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_lock);
    HRESULT hr = S_OK;
    // A duplicate name is still added and gets its own cookie; only the success code differs. Find
    // returns the earliest entry, so the later one shows up once the first is revoked.
    for (const Entry& e : m_entries)
      if (e.name == text) hr = MK_S_MONIKERALREADYREGISTERED;
    object->AddRef();
    *cookie = ++m_lastCookie;
    m_entries.push_back(Entry{*cookie, text, object});
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) override {
    // The entry is removed under the lock, but its object is released after it. The last Release
    // may run a destructor that calls back into this table, and m_lock is not recursive.
    IUnknown* object = nullptr;
    {
      std::lock_guard<std::mutex> g(m_lock);
      for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->cookie != cookie) continue;
        object = it->object;
        m_entries.erase(it);
        break;
      }
    }
    if (!object) return E_INVALIDARG;
    object->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) override {
    IUnknown* object = Find(DisplayName(name));
    if (!object) return S_FALSE;
    // Find added a reference for its caller; this test has no use for the object and gives it
    // back.
    object->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = Find(DisplayName(name));
    return *object ? S_OK : MK_E_UNAVAILABLE_HOST;
  }

  // What the shell sees: each object under a class moniker, with a
  // reference held while the shell may call it.
  std::vector<kvsim::AutoplayCanceller> Cancellers() {
    std::vector<kvsim::AutoplayCanceller> out;
    std::lock_guard<std::mutex> g(m_lock);
    for (const Entry& e : m_entries) {
      kvsim::AutoplayCanceller c;
      // Objects registered under other kinds of moniker are left out.
      if (!ParseClassMonikerName(e.name, &c.clsid)) continue;
      IQueryCancelAutoPlay* query = nullptr;
      // An object without this interface is still listed by its class, with allowAutoPlay left
      // unset.
      if (SUCCEEDED(e.object->QueryInterface(IID_IQueryCancelAutoPlay, reinterpret_cast<void**>(&query))) && query) {
        // Takes over the reference from QueryInterface. The callback captures this pointer, so the
        // object lives until the last copy of the callback is gone, even if its entry is revoked
        // first.
        std::shared_ptr<IQueryCancelAutoPlay> held(query, [](IQueryCancelAutoPlay* q) { q->Release(); });
        c.allowAutoPlay = [held](const std::wstring& path, uint32_t type, const std::wstring& label, uint32_t serial) {
          // Only S_FALSE cancels autoplay; S_OK and error codes alike allow it.
          return held->AllowAutoPlay(path.c_str(), type, label.c_str(), serial) != S_FALSE;
        };
      }
      out.push_back(std::move(c));
    }
    return out;
  }

 private:
  static constexpr HRESULT MK_E_UNAVAILABLE_HOST = static_cast<HRESULT>(0x800401E3L);

  // The reference is added while the lock is held, so a Revoke on another thread cannot free the
  // object before the caller gets it. The caller must release it.
  IUnknown* Find(const std::wstring& name) {
    std::lock_guard<std::mutex> g(m_lock);
    for (const Entry& e : m_entries) {
      if (e.name != name) continue;
      e.object->AddRef();
      return e.object;
    }
    return nullptr;
  }

  static bool ParseClassMonikerName(const std::wstring& name, kvsim::UsbGuid* out) {
    unsigned d1, d2, d3, b[8];
    // All 11 numbers must be read: three leading groups and eight single bytes. Otherwise the name
    // is not a class moniker's and out stays unchanged.
    if (std::swscanf(name.c_str(), L"clsid:%8X-%4X-%4X-%2X%2X-%2X%2X%2X%2X%2X%2X:", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                     &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
      return false;
    out->data1 = d1;
    out->data2 = static_cast<uint16_t>(d2);
    out->data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; ++i) out->data4[i] = static_cast<uint8_t>(b[i]);
    return true;
  }

  std::mutex m_lock;
  std::vector<Entry> m_entries;
  DWORD m_lastCookie = 0;
};

// The first call creates the table and registers it with the shell, once even if threads race. The
// table is not deleted, so the pointer in the shell's callback stays valid.
Table& TheTable() {
  static Table* table = [] {
    auto* t = new Table();
    kvsim::Shell::Get().SetRunningObjects([t] { return t->Cancellers(); });
    return t;
  }();
  return *table;
}

}  // namespace

// A size of 0 still allocates a byte, so a null result means only that memory ran out.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = TaskCopy(L"{" + GuidText(clsid) + L"}");
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateClassMoniker(REFCLSID clsid, IMoniker** moniker) {
  // The moniker starts with a count of 1, which is the caller's reference, so no AddRef is needed.
  if (!moniker) return E_INVALIDARG;
  *moniker = new ClassMoniker(clsid);
  return S_OK;
}

HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* table) {
  if (!table) return E_INVALIDARG;
  *table = nullptr;
  if (reserved) return E_INVALIDARG;
  if (!kvwin::IsComInitialized()) return CO_E_NOTINITIALIZED;
  *table = &TheTable();
  return S_OK;
}
