/*
 * Builds one line of text for a SCSI command, a failed exchange or returned sense bytes and passes
 * it to the caller's logger, keeping nothing between calls.
 */
#include "scsi_log.h"

#include "kv_format.h"
#include "kvrx_protocol.h"

void KvLogScsiCommand(CKvBaseToLogger* logger, const u8* cdb, u8 cdbLength, u32 timeoutSeconds) {
  if (!logger) return;
  // Bytes beyond cdbLength are not read and count as 0, so an empty CDB logs as Formal 0x00(0).
  unsigned op = cdbLength > 0 ? cdb[0] : 0;
  unsigned sub = cdbLength > 1 ? cdb[1] : 0;
  unsigned type = cdbLength > 2 ? cdb[2] : 0;
  int timeout = static_cast<int>(timeoutSeconds);
  std::wstring line;
  if (op == KVRX_OP_VENDOR_READ || op == KVRX_OP_VENDOR_WRITE) {
    line = KvFormat(L"    Sending Vendor-Specific SCSI %s cmd: 0x%02x(%d), type: 0x%02x(%d), timeout: %d seconds.",
                    op == KVRX_OP_VENDOR_READ ? L"Read" : L"Write", sub, sub, type, type, timeout);
  } else {
    line = KvFormat(L"    Sending Formal SCSI cmd: 0x%02x(%d), timeout: %d seconds.", op, op, timeout);
  }
  logger->Log(CString(line));
}

void KvLogScsiFailure(CKvBaseToLogger* logger, DWORD error) {
  if (!logger) return;
  // The decimal is signed: 5 prints as 0x00000005(5), 0xFFFFFFFF as -1.
  logger->Log(CString(KvFormat(L"     FAILED! error: 0x%08X(%d)", error, static_cast<int>(error))));
}

void KvLogScsiSense(CKvBaseToLogger* logger, const u8* sense, u32 length) {
  if (!logger) return;
  std::wstring line = L"     SCSI SENSE ERROR! data:";
  // Bytes 0x70, 0x00 append " 70 00"; a zero length leaves only the prefix.
  for (u32 i = 0; i < length; ++i) line += KvFormat(L" %02X", static_cast<unsigned>(sense[i]));
  logger->Log(CString(line));
}
