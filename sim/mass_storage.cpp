/*
 * Puts a player model on the simulated machine as removable disks, one per LUN. Behind each disk a
 * target passes commands to the shared responder and sector traffic to the model's data volume,
 * both under a single I/O lock. The lock and the done callback are held through shared pointers,
 * so a target that outlives the plug still has them.
 */
#include "mass_storage.h"

namespace kvsim {

class MassStoragePlayer::LunTarget : public BlockTarget {
 public:
  LunTarget(PlayerModel* model, Responder* responder, unsigned lun, std::shared_ptr<std::mutex> lock,
            std::shared_ptr<std::function<void()>> done)
      : m_model(model), m_responder(responder), m_lun(lun), m_lock(std::move(lock)), m_done(std::move(done)) {}

  void ExchangeDone() override {
    // The callback is copied under the lock and called after it is released. std::mutex is not
    // recursive, so a listener that plugs the player again, which takes this lock, would otherwise
    // deadlock.
    std::function<void()> done;
    {
      std::lock_guard<std::mutex> g(*m_lock);
      done = *m_done;
    }
    if (done) done();
  }

  ScsiResponse Execute(const ScsiRequest& request) override {
    // The request is const, so a copy carries this target's LUN, whatever number the caller put
    // in.
    ScsiRequest rq = request;
    rq.lun = m_lun;
    std::lock_guard<std::mutex> g(*m_lock);
    return m_responder->Execute(rq);
  }

  uint32_t SectorSize() override {
    std::lock_guard<std::mutex> g(*m_lock);
    // The volume is looked up on each call and no pointer is kept, because the drive table can be
    // rebuilt while the LUN is plugged.
    LogicalDrive* d = m_model->DataVolume(m_lun);
    return d ? d->sectorSize : m_model->dataSectorSize;
  }

  // An erased player has no data drive: its LUNs stay, without a medium.
  uint64_t SectorCount() override {
    std::lock_guard<std::mutex> g(*m_lock);
    LogicalDrive* d = m_model->DataVolume(m_lun);
    return d ? d->sectorCount : 0;
  }

  bool ReadSector(uint64_t sector, uint8_t* out) override {
    std::lock_guard<std::mutex> g(*m_lock);
    LogicalDrive* d = m_model->DataVolume(m_lun);
    return d && m_model->ReadSector(*d, sector, out);
  }

  bool WriteSector(uint64_t sector, const uint8_t* data) override {
    std::lock_guard<std::mutex> g(*m_lock);
    LogicalDrive* d = m_model->DataVolume(m_lun);
    return d && m_model->WriteSector(*d, sector, data);
  }

 private:
  PlayerModel* m_model;
  Responder* m_responder;
  unsigned m_lun;
  std::shared_ptr<std::mutex> m_lock;
  std::shared_ptr<std::function<void()>> m_done;
};

MassStoragePlayer::MassStoragePlayer()
    : m_ownModel(new PlayerModel()),
      m_ownResponder(new Responder(*m_ownModel)),
      m_model(m_ownModel.get()),
      m_responder(m_ownResponder.get()),
      m_ioLock(std::make_shared<std::mutex>()),
      m_exchangeDone(std::make_shared<std::function<void()>>()) {}

MassStoragePlayer::MassStoragePlayer(PlayerModel& model, Responder& responder)
    : m_model(&model),
      m_responder(&responder),
      m_ioLock(std::make_shared<std::mutex>()),
      m_exchangeDone(std::make_shared<std::function<void()>>()) {}

void MassStoragePlayer::SetExchangeDoneListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> g(*m_ioLock);
  *m_exchangeDone = std::move(listener);
}

MassStoragePlayer::~MassStoragePlayer() { Unplug(); }

bool MassStoragePlayer::Plug(const std::vector<wchar_t>& letters) { return PlugInto(Storage::Get(), letters); }

bool MassStoragePlayer::PlugInto(Storage& storage, const std::vector<wchar_t>& letters) {
  Unplug();
  // The count is the highest data volume found plus one, gaps included: volumes 0 and 2 give three
  // LUNs, and LUN 1 has no medium. LUN 0 is shown even when there is no volume at all.
  unsigned luns = 1;
  {
    std::lock_guard<std::mutex> g(*m_ioLock);
    for (unsigned n = 1; n < 16; ++n)
      if (m_model->DataVolume(n)) luns = n + 1;
  }
  uint32_t device = storage.NewDeviceId();
  // Set before the first Attach, so that the Unplug on a failed Attach can take back the LUNs
  // already added.
  m_storage = &storage;
  for (unsigned n = 0; n < luns; ++n) {
    DiskSettings s;
    s.kind = DriveKind::kRemovable;
    s.letter = n < letters.size() ? letters[n] : 0;
    s.device = device;
    auto disk = storage.Attach(std::make_shared<LunTarget>(m_model, m_responder, n, m_ioLock, m_exchangeDone), s);
    if (!disk) {
      Unplug();
      return false;
    }
    m_luns.push_back(disk);
  }
  return true;
}

void MassStoragePlayer::Unplug() {
  // Removing the first LUN stands for the whole device, as all share one device number. A second
  // call finds the list empty and does nothing.
  if (m_storage && !m_luns.empty()) m_storage->Remove(m_luns.front());
  m_luns.clear();
}

bool MassStoragePlayer::IsPlugged() { return !m_luns.empty() && m_luns.front()->IsPresent(); }

std::vector<std::shared_ptr<Disk>> MassStoragePlayer::Luns() { return m_luns; }

std::shared_ptr<Disk> MassStoragePlayer::Lun(unsigned n) { return n < m_luns.size() ? m_luns[n] : nullptr; }

}  // namespace kvsim
