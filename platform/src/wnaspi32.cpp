// The simulated WNASPI32.DLL. Requests reach the simulated machine's ASPI
// devices (sim/aspi_manager.h). An execute request whose device answers at
// once completes inside SendASPI32Command; one with a latency is pending
// until a thread of the layer completes it on the simulated clock, writes
// its buffer and status and sets its event. An abort ends a pending
// request: from then on nothing of it is touched.
#include "wnaspi32.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "aspi.h"
#include "aspi_manager.h"
#include "kernel32_module.h"
#include "kernel32_sync.h"

namespace {

struct Pending {
  bool aborted = false;
};

// Guards every pending request and the requests' records while a
// completion writes them.
struct Requests {
  std::mutex lock;
  std::condition_variable changed;
  std::map<SRB_ExecSCSICmd*, std::shared_ptr<Pending>> pending;
};

Requests& GetRequests() {
  static Requests* requests = new Requests();
  return *requests;
}

// Writes the outcome into the request; with the lock held when pending.
void Complete(SRB_ExecSCSICmd* srb, const kvsim::ScsiResponse& response) {
  if (response.status == kvsim::ScsiStatus::kGood) {
    size_t n = std::min<size_t>(response.reply.size(), srb->SRB_BufLen);
    if (srb->SRB_Flags & SRB_DIR_IN && n) std::memcpy(srb->SRB_BufPointer, response.reply.data(), n);
    srb->SRB_TargStat = 0;
    srb->SRB_Status = SS_COMP;
  } else {
    size_t n = std::min<size_t>(srb->SRB_SenseLen, sizeof(srb->SenseArea));
    n = std::min(n, response.sense.size());
    std::memcpy(srb->SenseArea, response.sense.data(), n);
    srb->SRB_TargStat = ASPI_STATUS_CHKCOND;
    srb->SRB_Status = SS_ERR;
  }
  if (srb->SRB_Flags & SRB_EVENT_NOTIFY && srb->SRB_PostProc) ::SetEvent(srb->SRB_PostProc);
}

kvsim::ScsiRequest RequestOf(const SRB_ExecSCSICmd* srb) {
  kvsim::ScsiRequest rq;
  size_t cdbLength = std::min<size_t>(srb->SRB_CDBLen, sizeof(srb->CDBByte));
  rq.cdb.assign(srb->CDBByte, srb->CDBByte + cdbLength);
  if (srb->SRB_Flags & SRB_DIR_IN) {
    rq.direction = kvsim::Direction::kToHost;
    rq.replyLength = srb->SRB_BufLen;
  } else {
    rq.direction = kvsim::Direction::kToDevice;
    if (srb->SRB_BufLen) rq.dataOut.assign(srb->SRB_BufPointer, srb->SRB_BufPointer + srb->SRB_BufLen);
  }
  return rq;
}

void FinishLater(SRB_ExecSCSICmd* srb, kvsim::AspiDevice device, std::shared_ptr<Pending> state) {
  Requests& r = GetRequests();
  uint64_t due = kvwin::ClockNow() + device.latencyMs;
  std::unique_lock<std::mutex> g(r.lock);
  for (;;) {
    if (state->aborted) return;
    if (device.latencyMs != kvsim::AspiDevice::kNever && kvwin::ClockNow() >= due) break;
    // Short real waits: the clock's speed may change meanwhile.
    auto until = std::min(kvwin::ClockRealTimeAt(due), std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    r.changed.wait_until(g, until);
  }
  // The device works while the host waits; the request stays the
  // program's until its status leaves SS_PENDING.
  kvsim::ScsiResponse response = device.execute(RequestOf(srb));
  r.pending.erase(srb);
  Complete(srb, response);
}

BYTE Execute(SRB_ExecSCSICmd* srb) {
  kvsim::AspiManager& aspi = kvsim::AspiManager::Get();
  kvsim::AspiExec noted;
  noted.adapter = srb->SRB_HaId;
  noted.target = srb->SRB_Target;
  noted.lun = srb->SRB_Lun;
  noted.cdb.assign(srb->CDBByte, srb->CDBByte + std::min<size_t>(srb->SRB_CDBLen, sizeof(srb->CDBByte)));
  kvsim::AspiDevice device;
  noted.found = srb->SRB_HaId < aspi.AdapterCount() &&
                aspi.FindDevice(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, &device) && device.execute;
  aspi.NoteExec(noted);
  if (srb->SRB_HaId >= aspi.AdapterCount()) return srb->SRB_Status = SS_INVALID_HA;
  if (!noted.found) return srb->SRB_Status = SS_NO_DEVICE;
  if (device.latencyMs == 0) {
    Complete(srb, device.execute(RequestOf(srb)));
    return srb->SRB_Status;
  }
  Requests& r = GetRequests();
  auto state = std::make_shared<Pending>();
  {
    std::lock_guard<std::mutex> g(r.lock);
    srb->SRB_Status = SS_PENDING;
    r.pending[srb] = state;
  }
  std::thread(FinishLater, srb, device, state).detach();
  return SS_PENDING;
}

BYTE Abort(SRB_Abort* abort) {
  kvsim::AspiManager::Get().NoteAbort();
  Requests& r = GetRequests();
  std::lock_guard<std::mutex> g(r.lock);
  auto* target = static_cast<SRB_ExecSCSICmd*>(abort->SRB_ToAbort);
  auto it = r.pending.find(target);
  if (it == r.pending.end()) return abort->SRB_Status = SS_ABORT_FAIL;
  it->second->aborted = true;
  r.pending.erase(it);
  target->SRB_Status = SS_ABORTED;
  if (target->SRB_Flags & SRB_EVENT_NOTIFY && target->SRB_PostProc) ::SetEvent(target->SRB_PostProc);
  r.changed.notify_all();
  return abort->SRB_Status = SS_COMP;
}

DWORD WINAPIV GetASPI32SupportInfo(void) { return kvsim::AspiManager::Get().SupportInfo(); }

DWORD WINAPIV SendASPI32Command(void* request) {
  if (!request) return SS_INVALID_SRB;
  kvsim::AspiManager& aspi = kvsim::AspiManager::Get();
  switch (static_cast<BYTE*>(request)[0]) {
    case SC_HA_INQUIRY: {
      auto* srb = static_cast<SRB_HAInquiry*>(request);
      if (srb->SRB_HaId >= aspi.AdapterCount()) return srb->SRB_Status = SS_INVALID_HA;
      srb->HA_Count = aspi.AdapterCount();
      srb->HA_SCSI_ID = 7;
      std::memcpy(srb->HA_ManagerId, "ASPI for WIN32  ", 16);
      return srb->SRB_Status = SS_COMP;
    }
    case SC_GET_DISK_INFO: {
      auto* srb = static_cast<SRB_GetDiskInfo*>(request);
      if (srb->SRB_HaId >= aspi.AdapterCount()) return srb->SRB_Status = SS_INVALID_HA;
      kvsim::AspiDevice device;
      if (!aspi.FindDevice(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, &device)) return srb->SRB_Status = SS_NO_DEVICE;
      bool int13 = (device.int13Unit & 0x80) && device.int13Unit != 0xFF;
      srb->SRB_DriveFlags = int13 ? 1 : 0;  // under Int 13h and DOS control, or neither
      srb->SRB_Int13HDriveInfo = device.int13Unit;
      return srb->SRB_Status = SS_COMP;
    }
    case SC_EXEC_SCSI_CMD:
      return Execute(static_cast<SRB_ExecSCSICmd*>(request));
    case SC_ABORT_SRB:
      return Abort(static_cast<SRB_Abort*>(request));
    default:
      return static_cast<BYTE*>(request)[1] = SS_INVALID_CMD;
  }
}

}  // namespace

namespace kvwin {

FARPROC AspiExport(LPCSTR name) {
  if (std::strcmp(name, "GetASPI32SupportInfo") == 0) return AsFarProc(&GetASPI32SupportInfo);
  if (std::strcmp(name, "SendASPI32Command") == 0) return AsFarProc(&SendASPI32Command);
  return nullptr;
}

}  // namespace kvwin
