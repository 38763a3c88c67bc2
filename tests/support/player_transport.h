// A transport whose exchange goes straight to the simulated player's command
// responder, reporting a check condition as the pass-through transport does.
#pragma once

#include <algorithm>

#include "responder.h"
#include "scsi.h"

// Carries the base transport's commands to a simulated responder in memory, with no device I/O.
// SendCommand turns the block into a request, runs it on the responder and turns the answer into
// response bytes or a sense report, while the overrides for opening, locking and closing just
// report success.
class PlayerTransport : public CKvScsi {
 public:
  PlayerTransport(CKvUpdater* owner, kvsim::Responder* responder)
      : CKvScsi(owner, "CKvScsi_Test"), m_responder(responder) {}

  ErrorCode Open() override { return 0; }
  ErrorCode LockVolume(bool) override { return 0; }
  ErrorCode LockVolumeForWrite(bool) override { return 0; }
  ErrorCode ReleaseVolume(bool) override { return 0; }
  ErrorCode UnlockVolume(bool) override { return 0; }
  ErrorCode Close() override { return 0; }
  ErrorCode DismountVolume() override { return 0; }
  ErrorCode GetDiskGeometry(DISK_GEOMETRY*) override { return 0; }
  ErrorCode FindDeviceDriveLetter(u16, bool) override { return 0; }

  ErrorCode SendCommand(CKvByteArray* block, u8 cdbLength, bool isWrite, CKvByteArray* response,
                        u32 timeoutSeconds) override {
    kvsim::ScsiRequest rq;
    // The block holds the CDB followed by the data: with cdbLength 16 and 528 bytes, 16 go to cdb
    // and 512 to dataOut.
    for (u32 i = 0; i < block->GetCount(); ++i) {
      u8 b = 0;
      block->GetAt(i, &b);
      (i < cdbLength ? rq.cdb : rq.dataOut).push_back(b);
    }
    // The caller sizes response beforehand; its count is both the length asked for and the copy
    // limit below.
    rq.replyLength = response->GetCount();
    rq.direction = isWrite ? kvsim::Direction::kToDevice : kvsim::Direction::kToHost;
    rq.timeoutSeconds = timeoutSeconds;
    kvsim::ScsiResponse rs = m_responder->Execute(rq);
    if (rs.status == kvsim::ScsiStatus::kCheckCondition) {
      return ReportSense(rs.sense.data(), static_cast<u8>(rs.sense.size()), 0);
    }
    u32 n = std::min<u32>(static_cast<u32>(rs.reply.size()), response->GetCount());
    response->WriteBytes(rs.reply.data(), n, 0);
    return 0;
  }

  void SetLetter(wchar_t letter) { m_driveLetter = letter; }
  void Adopt(HANDLE handle) { m_handle = handle; }

 private:
  // Borrowed, so it must outlive this transport.
  kvsim::Responder* m_responder;
};
