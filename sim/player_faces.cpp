/*
 * Moves the simulated player on and off the bus and tells subscribers about it. Show swaps faces
 * at once: Hide takes the old one away, Present plugs the new one in, and both post their notices
 * through DeviceNotices. A reset takes longer: the responder's listener notes it, OnExchangeDone
 * turns it into a Leave, and the thread in Run presents the next face when the simulated clock
 * reaches the return time. m_lock guards the state these threads share and is released before Hide
 * and Present, which lock it themselves and call listeners.
 */
#include "player_faces.h"

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "kvrx_usb.h"
#include "usb_bus.h"

namespace kvsim {

namespace {

// FaceName and ParseFace both search this table, so a face added here gets its text in both
// directions.
const struct {
  Face face;
  const char* name;
} kFaceNames[] = {{Face::kAbsent, "absent"},           {Face::kHostlinkMsc, "hostlink"},
                  {Face::kLimitedMsc, "limited"},      {Face::kUpdaterMsc, "updater"},
                  {Face::kRecoveryHid, "recovery_hid"}, {Face::kRecoveryClass, "recovery_class"},
                  {Face::kMtp, "mtp"}};

// These faces share m_msc and differ only in the model's settings; the other faces are separate
// objects on the USB bus.
bool IsMassStorage(Face face) {
  return face == Face::kHostlinkMsc || face == Face::kLimitedMsc || face == Face::kUpdaterMsc;
}

const uint8_t kLimitedProtocolMajor = 2;
const size_t kNoticesKept = 64;

}  // namespace

const char* FaceName(Face face) {
  for (const auto& f : kFaceNames)
    if (f.face == face) return f.name;
  return "absent";
}

// The match is exact, case included. On failure *out keeps its value, which Configure uses to keep
// its default face.
bool ParseFace(const std::string& text, Face* out) {
  for (const auto& f : kFaceNames)
    if (text == f.name) {
      *out = f.face;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------- DeviceNotices

DeviceNotices& DeviceNotices::Get() {
  // Allocated once and not deleted, so it can still be used while other static objects are being
  // destroyed.
  static DeviceNotices* notices = new DeviceNotices();
  return *notices;
}

int DeviceNotices::Subscribe(std::function<void(const DeviceNotice&)> listener) {
  std::lock_guard<std::mutex> g(m_lock);
  m_listeners.emplace_back(m_nextId, std::move(listener));
  return m_nextId++;
}

// An unknown id changes nothing. Post works on its own copy of the list, so a delivery already
// under way still includes the listener.
void DeviceNotices::Unsubscribe(int id) {
  std::lock_guard<std::mutex> g(m_lock);
  m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                                   [id](const std::pair<int, std::function<void(const DeviceNotice&)>>& l) {
                                     return l.first == id;
                                   }),
                    m_listeners.end());
}

void DeviceNotices::Post(const DeviceNotice& notice) {
  // The listeners are copied under the lock and called after it is released, so a listener may
  // itself subscribe, unsubscribe or read the history without deadlock.
  std::vector<std::function<void(const DeviceNotice&)>> listeners;
  {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_count;
    // The oldest notice makes room for the new one. After 100 posts Count gives 100 and History
    // holds numbers 37 to 100.
    if (m_history.size() >= kNoticesKept) m_history.erase(m_history.begin());
    m_history.push_back(notice);
    for (auto& l : m_listeners) listeners.push_back(l.second);
  }
  for (auto& l : listeners) l(notice);
}

uint64_t DeviceNotices::Count() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_count;
}

std::vector<DeviceNotice> DeviceNotices::History() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_history;
}

// Empties the history only; the running count and the subscriptions stay.
void DeviceNotices::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_history.clear();
}

// ---------------------------------------------------------------- PlayerFaces

PlayerFaces::PlayerFaces() {
  // The model's own major is kept aside because Present overwrites the model's field with 2 for
  // the limited face.
  m_protocolMajor = m_msc.Model().protocolMajor;
  // This only notes the reset. Leaving here would pull the player off the bus before its answer is
  // out, so OnExchangeDone does that.
  m_msc.GetResponder().SetResetListener([this](const ResetRecord& r) {
    // Called while the responder holds the model: read it here.
    bool gone = m_msc.Model().bootManagerErased;
    std::lock_guard<std::mutex> g(m_lock);
    m_resetPending = true;
    m_reset = r;
    // FaceAfter runs later, outside the responder's hold on the model, and so works from this
    // copy.
    m_bootManagerGone = gone;
  });
  m_msc.SetExchangeDoneListener([this] { OnExchangeDone(); });
}

PlayerFaces::~PlayerFaces() {
  {
    // Set under the lock so that Run cannot miss the wake-up between testing m_stop and starting
    // to wait.
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
  }
  m_changed.notify_all();
  // The thread must end before the faces are detached, or it could still present another one.
  if (m_thread.joinable()) m_thread.join();
  for (UsbFace* usb : {static_cast<UsbFace*>(m_hid.get()), static_cast<UsbFace*>(m_recoveryClass.get()),
                       static_cast<UsbFace*>(m_mtp.get())})
    if (usb) UsbBus::Get().Detach(usb);
  // Both callbacks capture this and take m_lock, which is declared after m_msc and therefore
  // destroyed before it.
  m_msc.SetExchangeDoneListener(nullptr);
  m_msc.GetResponder().SetResetListener(nullptr);
}

// A negative number, or a zero size, means the setting is not given and the model keeps its value.
// Sector and media sizes go in before the table is built, because the drives' sector counts are
// computed from them.
void PlayerFaces::Configure(const PlayerSettings& s, Storage* storage) {
  m_storage = storage;
  PlayerModel& m = m_msc.Model();
  if (s.chip >= 0) m.chipMajorRevId = static_cast<uint16_t>(s.chip);
  if (s.rom >= 0) m.romRevId = static_cast<uint16_t>(s.rom);
  if (s.protocolMajor >= 0) {
    m.protocolMajor = static_cast<uint8_t>(s.protocolMajor);
    m.protocolMinor = static_cast<uint8_t>(s.protocolMinor);
  }
  m_protocolMajor = m.protocolMajor;
  if (s.mediaBytes) m.mediaCapacityBytes = s.mediaBytes;
  if (s.dataSectorSize) m.dataSectorSize = s.dataSectorSize;
  if (s.systemSectorSize) m.systemSectorSize = s.systemSectorSize;
  if (s.hiddenSectorSize) m.hiddenSectorSize = s.hiddenSectorSize;
  if (s.nandPage >= 0) m.nandPageSize = static_cast<uint32_t>(s.nandPage);
  if (s.nandMaker >= 0) m.nandMakerId = static_cast<uint32_t>(s.nandMaker);
  if (s.chipSelects >= 0) m.chipSelects = static_cast<uint32_t>(s.chipSelects);
  if (s.mediaType >= 0) m.physicalMediaType = static_cast<uint8_t>(s.mediaType);
  // A shorter id is padded with zeros, a longer one is cut to the field's 8 bytes.
  if (!s.nandId.empty()) {
    std::memset(m.nandId, 0, sizeof m.nandId);
    std::memcpy(m.nandId, s.nandId.data(), std::min(s.nandId.size(), sizeof m.nandId));
  }
  if (s.drives.empty()) {
    // The default table, on media of the settings' size and sector sizes.
    m.ResetToDefaultTable(4ull << 20);
  } else {
    std::vector<AllocationRequest> table;
    bool ownUpdater = false;
    for (const PlayerDriveSetting& d : s.drives) {
      table.push_back({d.type, d.tag, d.bytes});
      ownUpdater = ownUpdater || d.tag == TAG_DEVICE_UPDATER;
    }
    // With the old table gone, Allocate finds no updater drive to carry over, so the new table has
    // to bring one: the settings' own, or the 1 MiB drive added below.
    m.drives.clear();
    if (!ownUpdater) table.push_back({NonVolatile_t, TAG_DEVICE_UPDATER, 1ull << 20});
    bool erase = m.requireEraseBeforeAllocate;
    m.requireEraseBeforeAllocate = false;
    m.Allocate(table);
    m.requireEraseBeforeAllocate = erase;
    // Allocate has just set this flag; left set, a chip reset would lead to the recovery face.
    m.bootManagerErased = false;  // the settings' player has its firmware
    for (LogicalDrive& d : m.drives)
      if (d.type == System_t) d.componentVersion = d.productVersion = {1, 2, 3};
  }
  // Runs after the table is built, since both branches above give system drives version 1.2.3. The
  // tag alone decides, so drives of different types with the same tag all get the version.
  for (const PlayerVersionSetting& v : s.versions) {
    for (LogicalDrive& d : m.drives)
      if (d.tag == v.tag) d.componentVersion = d.productVersion = {v.major, v.minor, v.revision};
  }
  // Check and short-reply faults go to the responder once. Fail and unplug faults belong to the
  // host's side of LUN 0, which is new at each plugging, so they are collected for Present to arm
  // again.
  std::vector<HostFault> hostFaults;
  for (const PlayerFaultSetting& f : s.faults) {
    switch (f.kind) {
      case PlayerFaultSetting::Kind::kCheck: {
        Fault fault = Fault::DeviceStatus(f.opcode, f.subCommand, static_cast<uint16_t>(f.value));
        fault.skip = f.skip;
        m_msc.GetResponder().AddFault(fault);
        break;
      }
      case PlayerFaultSetting::Kind::kShort: {
        Fault fault = Fault::ShortReply(f.opcode, f.subCommand, f.value);
        fault.skip = f.skip;
        m_msc.GetResponder().AddFault(fault);
        break;
      }
      case PlayerFaultSetting::Kind::kFail:
      case PlayerFaultSetting::Kind::kUnplug: {
        StorageFault fault = f.kind == PlayerFaultSetting::Kind::kFail
                                 ? StorageFault::Fail(StorageOp::kPassThrough, f.value)
                                 : StorageFault::RemoveDuring(f.opcode);
        fault.opcode = f.opcode;
        fault.subCommand = f.subCommand;
        fault.skip = f.skip;
        // The counts are shared by pointer, so they carry on from one appearance to the next.
        hostFaults.push_back({fault, std::make_shared<Disk::FaultCounts>()});
        break;
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_hostFaults.swap(hostFaults);
  }
  if (s.returnDelay >= 0) m_returnDelay = static_cast<uint32_t>(s.returnDelay);
  Face start = Face::kUpdaterMsc;
  ParseFace(s.face, &start);
  // Starting as limited or MTP also makes that the face after a chip reset. Any other start leaves
  // m_firmwareFace alone: a player started as updater comes back as hostlink by default.
  if (start == Face::kLimitedMsc || start == Face::kMtp) m_firmwareFace = start;
  // Last, because Present reads the model, the storage and the host faults set above.
  Show(start);
}

Face PlayerFaces::Current() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_face;
}

void PlayerFaces::Hide(Face face) {
  DeviceNotice n;
  if (IsMassStorage(face)) {
    // The letters are collected before Unplug takes them away. Drives D and E give bits 3 and 4, a
    // mask of 0x18.
    for (auto& lun : m_msc.Luns())
      if (lun->Letter() >= L'A' && lun->Letter() <= L'Z') n.unitMask |= 1u << (lun->Letter() - L'A');
    m_msc.Unplug();
  } else {
    // The faces stay held: a test reads what they received after they left.
    std::shared_ptr<UsbFace> usb;
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (face == Face::kRecoveryHid) usb = m_hid;
      if (face == Face::kRecoveryClass) usb = m_recoveryClass;
      if (face == Face::kMtp) usb = m_mtp;
    }
    // kAbsent, or a USB face that was not shown yet, ends here without a notice.
    if (!usb) return;
    UsbBus::Get().Detach(usb.get());
  }
  DeviceNotices::Get().Post(n);
}

bool PlayerFaces::PresentUsb(Face face) {
  uint16_t productId, reportLength;
  int nameNumber;
  MtpPlayerFace::Settings mtp;
  {
    // The settings are copied so that Plug runs without m_lock held. Changes made later apply to
    // the next showing.
    std::lock_guard<std::mutex> g(m_lock);
    productId = m_hidProductId;
    reportLength = m_hidReportLength;
    nameNumber = m_recoveryNameNumber;
    mtp = m_mtpSettings;
  }
  std::shared_ptr<HidBootRomFace> hid;
  std::shared_ptr<RecoveryDriverFace> recovery;
  std::shared_ptr<MtpPlayerFace> firmware;
  if (face == Face::kRecoveryHid) hid = HidBootRomFace::Plug(productId, reportLength);
  else if (face == Face::kRecoveryClass) recovery = RecoveryDriverFace::Plug(KVRX_RECOVERY_DRIVER_CLASS, nameNumber);
  else if (face == Face::kMtp) firmware = MtpPlayerFace::Plug(mtp);
  else return false;
  std::lock_guard<std::mutex> g(m_lock);
  if (hid) m_hid = hid;
  if (recovery) m_recoveryClass = recovery;
  if (firmware) m_mtp = firmware;
  return true;
}

void PlayerFaces::Present(Face face) {
  if (!IsMassStorage(face)) {
    // kAbsent is refused by PresentUsb, so showing it plugs nothing and posts no arrival.
    if (!PresentUsb(face)) return;
    DeviceNotice n;
    n.arrival = true;
    DeviceNotices::Get().Post(n);
    return;
  }
  PlayerModel& m = m_msc.Model();
  // The face picks the INQUIRY identity. It and the protocol major are set before plugging, so the
  // host meets the right player from the start.
  m.face = face == Face::kUpdaterMsc ? PlayerFace::kUpdater : PlayerFace::kPlayerFirmware;
  // Assigned at each showing, so going from limited back to hostlink restores the kept major, 5 by
  // default.
  m.protocolMajor = face == Face::kLimitedMsc ? kLimitedProtocolMajor : m_protocolMajor;
  Storage& storage = m_storage ? *m_storage : Storage::Get();
  if (!m_msc.PlugInto(storage, {})) return;
  std::vector<HostFault> faults;
  {
    std::lock_guard<std::mutex> g(m_lock);
    faults = m_hostFaults;
  }
  if (auto lun = m_msc.Lun(0))
    for (const HostFault& f : faults) lun->AddFault(f.fault, f.counts);
  DeviceNotice n;
  n.arrival = true;
  // Letters are read only after PlugInto; a LUN without a letter from A to Z adds no bit.
  for (auto& lun : m_msc.Luns())
    if (lun->Letter() >= L'A' && lun->Letter() <= L'Z') n.unitMask |= 1u << (lun->Letter() - L'A');
  DeviceNotices::Get().Post(n);
}

bool PlayerFaces::Show(Face face) {
  Face old;
  {
    std::lock_guard<std::mutex> g(m_lock);
    old = m_face;
    // The player counts as absent during the change, so WaitFor does not report the new face
    // before Present is done.
    m_face = Face::kAbsent;
    // Drops a return that an earlier Leave scheduled, so it does not replace the face shown here.
    m_returning = false;
  }
  Hide(old);
  Present(face);
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_face = face;
  }
  m_changed.notify_all();
  // Only a mass-storage face can give false, when it did not get plugged.
  return !IsMassStorage(face) || m_msc.IsPlugged();
}

// A second Leave while the player is away replaces the face and the return time of the first; Hide
// then has nothing to remove.
void PlayerFaces::Leave(Face next, uint32_t delayMs) {
  Face old;
  {
    std::lock_guard<std::mutex> g(m_lock);
    old = m_face;
    m_face = Face::kAbsent;
  }
  Hide(old);
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_next = next;
    // In simulated milliseconds: leaving at 10000 with a delay of 3000 gives 13000.
    m_returnAt = ClockNow() + delayMs;
    m_returning = true;
    // The thread starts with the first Leave and then serves all later ones until the destructor
    // stops it.
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  }
  m_changed.notify_all();
}

// Holds m_lock except while waiting and during Present. After each wait the loop tests everything
// anew, so spurious wake-ups do no harm.
void PlayerFaces::Run() {
  std::unique_lock<std::mutex> g(m_lock);
  while (!m_stop) {
    if (!m_returning) {
      m_changed.wait(g);
      continue;
    }
    if (ClockNow() < m_returnAt) {
      // Woken now and then: the clock's speed may change while it waits.
      auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
      m_changed.wait_until(g, std::min(ClockRealTimeAt(m_returnAt), limit));
      continue;
    }
    // Cleared before the lock is released, so that a Leave arriving during Present can be
    // recognised afterwards.
    m_returning = false;
    Face next = m_next;
    g.unlock();
    Present(next);
    g.lock();
    // If m_returning is set again, a Leave came during Present: the player is already away, and
    // the next round brings it back.
    if (!m_returning) m_face = next;
    m_changed.notify_all();
  }
}

void PlayerFaces::OnExchangeDone() {
  ResetRecord reset;
  uint32_t delay;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Exchanges without a reset end here; clearing the flag makes one reset cause one departure.
    if (!m_resetPending) return;
    m_resetPending = false;
    reset = m_reset;
    delay = m_returnDelay;
  }
  Leave(FaceAfter(reset), delay);
}

void PlayerFaces::LeaveFor(Face next) { Leave(next, GetReturnDelay()); }

Face PlayerFaces::FaceAfter(const ResetRecord& reset) {
  std::lock_guard<std::mutex> g(m_lock);
  switch (reset.kind) {
    case ResetKind::kResetToUpdater:
      return Face::kUpdaterMsc;
    case ResetKind::kResetToRecovery:
      return m_recoveryFace;
    case ResetKind::kChipReset:
      break;
  }
  // A chip reset starts the firmware only if a boot manager was there when the reset was noted.
  // After an erase with no new main image it leads to the recovery face.
  return m_bootManagerGone ? m_recoveryFace : m_firmwareFace;
}

void PlayerFaces::SetRecoveryFace(Face face) {
  std::lock_guard<std::mutex> g(m_lock);
  m_recoveryFace = face;
}

void PlayerFaces::SetHidFace(uint16_t productId, uint16_t outputReportLength) {
  std::lock_guard<std::mutex> g(m_lock);
  m_hidProductId = productId;
  m_hidReportLength = outputReportLength;
}

void PlayerFaces::SetRecoveryClassName(int nameNumber) {
  std::lock_guard<std::mutex> g(m_lock);
  m_recoveryNameNumber = nameNumber;
}

void PlayerFaces::SetMtpSettings(const MtpPlayerFace::Settings& settings) {
  std::lock_guard<std::mutex> g(m_lock);
  m_mtpSettings = settings;
}

std::shared_ptr<HidBootRomFace> PlayerFaces::HidFace() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_hid;
}

std::shared_ptr<RecoveryDriverFace> PlayerFaces::RecoveryClassFace() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_recoveryClass;
}

std::shared_ptr<MtpPlayerFace> PlayerFaces::MtpFace() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_mtp;
}

// Read when a departure is scheduled; a return already under way keeps its time.
void PlayerFaces::SetReturnDelay(uint32_t ms) {
  std::lock_guard<std::mutex> g(m_lock);
  m_returnDelay = ms;
}

uint32_t PlayerFaces::GetReturnDelay() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_returnDelay;
}

void PlayerFaces::SetProtocolMajor(uint8_t major) {
  std::lock_guard<std::mutex> g(m_lock);
  m_protocolMajor = major;
}

void PlayerFaces::SetFirmwareFace(Face face) {
  std::lock_guard<std::mutex> g(m_lock);
  m_firmwareFace = face;
}

// Counts real time while the return delay is simulated. A face already showing satisfies it at
// once, including the old face before a reset has taken effect.
bool PlayerFaces::WaitFor(Face face, uint32_t realMs) {
  std::unique_lock<std::mutex> g(m_lock);
  return m_changed.wait_for(g, std::chrono::milliseconds(realMs), [&] { return m_face == face; });
}

}  // namespace kvsim
