/*
 * Keeps the simulated storage world in one record behind one mutex: tests fill it, and the
 * platform layer queries it and logs the program's requests into it. An execute request is looked
 * up by address and logged, and the device's function then runs on a copied record, outside the
 * lock. Drive control calls are instead decided here in full, against the drive records and their
 * lock counts. Lists are handed out as copies, so a caller's snapshot does not change as more is
 * logged. The registry helpers use none of this state and write to the simulated machine.
 */
#include "aspi_manager.h"

#include <map>
#include <mutex>
#include <set>

#include "machine.h"
#include "player_model.h"

namespace kvsim {

namespace {

// DOS error codes of a refused 440Dh call.
enum : uint16_t { DOS_INVALID_FUNCTION = 0x01, DOS_ACCESS_DENIED = 0x05, DOS_INVALID_DRIVE = 0x0F };

// SS_COMP and SS_NO_ADAPTERS of the ASPI status byte.
enum : uint8_t { kComplete = 0x01, kNoAdapters = 0xE8 };

// Folds ASCII letters only, enough for drive letters; drives and locks are keyed by the result, so
// 'c' and 'C' meet in one entry.
wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// The initial values here are the state after a reset, so a new field needs a default that suits a
// fresh machine.
struct World {
  bool installed = true;
  bool planted = false;
  std::set<std::string> missingExports;
  std::vector<std::wstring> loads;
  int supportStatus = -1;
  uint8_t adapters = 1;
  std::vector<AspiDevice> devices;
  std::vector<AspiExec> execs;
  unsigned aborts = 0;
  std::map<wchar_t, DosDrive> drives;
  // Locks outstanding per drive letter; they nest, so this is a count and not a flag.
  std::map<wchar_t, unsigned> locks;
  bool fat32Calls = true;
  std::vector<DosCall> calls;
};

}  // namespace

// The mutex sits outside the world so that a reset can replace the whole world while holding it.
struct AspiManager::State {
  std::mutex lock;
  World d;
};

AspiManager& AspiManager::Get() {
  static AspiManager* manager = new AspiManager();
  return *manager;
}

AspiManager::AspiManager() : m_state(new State()) {}

void AspiManager::Reset() {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->d = World();
}

// The device keeps a pointer to the responder, which must outlive it and every copy of it. The
// request's lun is overwritten with the volume, so the address on the bus and the volume reached
// are independent: lun 3 may serve volume 0.
AspiDevice AspiDevice::Player(Responder& responder, uint8_t adapter, uint8_t lun, unsigned volume) {
  AspiDevice d;
  d.adapter = adapter;
  d.lun = lun;
  Responder* r = &responder;
  d.execute = [r, volume](const ScsiRequest& request) {
    ScsiRequest rq = request;
    rq.lun = volume;
    return r->Execute(rq);
  };
  return d;
}

AspiDevice AspiDevice::OtherDisk(uint8_t adapter, uint8_t lun, const InquiryIdentity& identity) {
  AspiDevice d;
  d.adapter = adapter;
  d.lun = lun;
  d.execute = [identity](const ScsiRequest& request) {
    if (request.cdb.empty() || request.cdb[0] != KVRX_OP_INQUIRY)
      return CheckConditionResponse(MakeSense(KVRX_SENSE_KEY_ILLEGAL_REQUEST, KVRX_ASC_INVALID_OPERATION_CODE, 0));
    ScsiResponse r;
    // Standard INQUIRY data: an 8-byte header and 28 bytes of text (8 + 16 + 4) make 36. Byte 1
    // sets the removable bit, and byte 4 counts the bytes after itself, 36 - 5 = 31.
    std::vector<uint8_t> data(36, 0);
    data[1] = 0x80;
    data[4] = 31;
    std::string text = PadField(identity.vendor, 8) + PadField(identity.product, 16) + PadField(identity.revision, 4);
    for (size_t i = 0; i < text.size(); ++i) data[8 + i] = static_cast<uint8_t>(text[i]);
    // A shorter allocation length truncates the reply without an error, as SCSI does.
    if (data.size() > request.replyLength) data.resize(request.replyLength);
    r.reply = data;
    return r;
  };
  return d;
}

void AspiManager::SetInstalled(bool installed) {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->d.installed = installed;
}

bool AspiManager::IsInstalled() {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->d.installed;
}

void AspiManager::SetPlantedCopy(bool planted) {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->d.planted = planted;
}

bool AspiManager::HasPlantedCopy() {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->d.planted;
}

void AspiManager::SetExportMissing(const std::string& name, bool missing) {
  std::lock_guard<std::mutex> g(m_state->lock);
  if (missing)
    m_state->d.missingExports.insert(name);
  else
    m_state->d.missingExports.erase(name);
}

bool AspiManager::IsExportMissing(const std::string& name) {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->d.missingExports.count(name) != 0;
}

void AspiManager::NoteLoad(const std::wstring& name) {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->d.loads.push_back(name);
}

std::vector<std::wstring> AspiManager::Loads() {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->d.loads;
}

void AspiManager::SetSupportStatus(int status) {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->d.supportStatus = status;
}

uint32_t AspiManager::SupportInfo() {
  std::lock_guard<std::mutex> g(m_state->lock);
  // The status goes in the second byte and the adapter count in the lowest: one adapter gives
  // 0x0101, none gives 0xE800. A forced status replaces only the status byte; the count stays.
  uint8_t status = m_state->d.adapters ? kComplete : kNoAdapters;
  if (m_state->d.supportStatus >= 0) status = static_cast<uint8_t>(m_state->d.supportStatus);
  return static_cast<uint32_t>(status) << 8 | m_state->d.adapters;
}

void AspiManager::SetAdapterCount(uint8_t count) {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->d.adapters = count;
}

uint8_t AspiManager::AdapterCount() {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->d.adapters;
}

void AspiManager::Attach(const AspiDevice& device) {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->d.devices.push_back(device);
  // Grows the count to cover the new device, since requests to an adapter at or beyond the count
  // are refused: a device on adapter 2 raises it to 3. It never lowers it.
  if (device.adapter >= m_state->d.adapters) m_state->d.adapters = static_cast<uint8_t>(device.adapter + 1);
}

bool AspiManager::FindDevice(uint8_t adapter, uint8_t target, uint8_t lun, AspiDevice* out) {
  std::lock_guard<std::mutex> g(m_state->lock);
  // With two devices at one address, the one attached first wins. On failure the output is left
  // untouched.
  for (const AspiDevice& d : m_state->d.devices) {
    if (d.adapter == adapter && d.target == target && d.lun == lun) {
      *out = d;
      return true;
    }
  }
  return false;
}

void AspiManager::NoteExec(const AspiExec& exec) {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->d.execs.push_back(exec);
}

std::vector<AspiExec> AspiManager::Execs() {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->d.execs;
}

void AspiManager::NoteAbort() {
  std::lock_guard<std::mutex> g(m_state->lock);
  ++m_state->d.aborts;
}

unsigned AspiManager::AbortCount() {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->d.aborts;
}

void AspiManager::AddDosDrive(const DosDrive& drive) {
  std::lock_guard<std::mutex> g(m_state->lock);
  DosDrive d = drive;
  d.letter = Upper(d.letter);
  // A second drive with the same letter replaces the first; its lock count is kept.
  m_state->d.drives[d.letter] = d;
}

bool AspiManager::FindDosDrive(wchar_t letter, DosDrive* out) {
  std::lock_guard<std::mutex> g(m_state->lock);
  auto it = m_state->d.drives.find(Upper(letter));
  if (it == m_state->d.drives.end()) return false;
  *out = it->second;
  return true;
}

void AspiManager::SetFat32Calls(bool supported) {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->d.fat32Calls = supported;
}

uint16_t AspiManager::DosIoctl(const DosCall& call, DosAnswer* answer) {
  std::lock_guard<std::mutex> g(m_state->lock);
  DosCall noted = call;
  // Assumed failed until the end is reached, so each early return is logged as a failure.
  noted.failed = true;
  // Logs the call on every return path. It is declared after the lock guard and so destroyed
  // before it, which keeps the append under the lock; it refers to the noted call, so it sees the
  // final failed flag.
  struct Note {
    std::vector<DosCall>& calls;
    DosCall& call;
    ~Note() { calls.push_back(call); }
  } note{m_state->d.calls, noted};

  if (call.category != 0x08 && !(call.category == 0x48 && m_state->d.fat32Calls)) return DOS_INVALID_FUNCTION;
  if (call.drive < 1 || call.drive > 26) return DOS_INVALID_DRIVE;
  // Drive numbers start at 1, so 3 becomes 'C'.
  wchar_t letter = static_cast<wchar_t>(L'A' + call.drive - 1);
  auto it = m_state->d.drives.find(letter);
  if (it == m_state->d.drives.end()) return DOS_INVALID_DRIVE;
  const DosDrive& drive = it->second;
  switch (call.minor) {
    // Both lock codes feed the same count, and either unlock code below takes one off.
    case 0x4A:
    case 0x4B:
      if (!drive.lockable) return DOS_ACCESS_DENIED;
      ++m_state->d.locks[letter];
      break;
    case 0x6A:
    case 0x6B:
      // Unlocking a drive that holds no lock still succeeds; the test keeps the unsigned count
      // from wrapping below zero.
      if (m_state->d.locks[letter]) --m_state->d.locks[letter];
      break;
    case 0x60:
    case 0x6F:
      // Both queries return the whole drive record; the caller picks the fields its minor code
      // needs.
      answer->drive = drive;
      break;
    default:
      return DOS_INVALID_FUNCTION;
  }
  noted.failed = false;
  return 0;
}

std::vector<DosCall> AspiManager::DosCalls() {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->d.calls;
}

void AspiManager::ClearDosCalls() {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->d.calls.clear();
}

unsigned AspiManager::LockDepth(wchar_t letter) {
  std::lock_guard<std::mutex> g(m_state->lock);
  // Looks up without inserting, so asking about an unknown letter adds no entry.
  auto it = m_state->d.locks.find(Upper(letter));
  return it == m_state->d.locks.end() ? 0 : it->second;
}

std::string AspiManager::DeviceKey(const InquiryIdentity& identity) {
  // Vendor "ABC", product "Disk" and revision "1.00" give "ABC_____Disk____________1". An empty
  // revision adds nothing, leaving 24 characters.
  std::string key = PadField(identity.vendor, 8) + PadField(identity.product, 16) + identity.revision.substr(0, 1);
  for (char& c : key) {
    if (c == ' ') c = '_';
  }
  return key;
}

void AspiManager::RegisterDrive(const std::string& deviceKey, const std::string& instance, wchar_t letter,
                                const std::wstring& lun) {
  std::wstring key = L"HKLM\\ENUM\\SCSI\\";
  // Widening through unsigned char keeps bytes from 0x80 up from being sign-extended into wrong
  // wide characters.
  for (char c : deviceKey + "\\" + instance) key += static_cast<wchar_t>(static_cast<unsigned char>(c));
  Machine& machine = Machine::Get();
  machine.CreateKey(key);
  machine.SetValue(key, L"SCSILUN", Machine::StringValue(lun));
  machine.SetValue(key, L"CurrentDriveLetterAssignment", Machine::StringValue(std::wstring(1, letter)));
}

}  // namespace kvsim
