// The lines both transports log for every command and every failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scsi_log.h"
#include "transport_doubles.h"

namespace {

// Checks the exact text of the SCSI log lines by handing the log functions raw CDBs, error codes
// and sense bytes and comparing what a RecordingLog collected. No drive or transport takes part.
typedef std::vector<u8> Bytes;

// Opcodes 0xC0 and 0xC1 are logged by CDB bytes 1 and 2, so C0 02 09 gives cmd 0x02(2), type
// 0x09(9). The other two CDBs are logged by byte 0 alone.
TEST(ScsiLog, CommandLines) {
  struct Case {
    Bytes cdb;
    u32 timeout;
    const wchar_t* line;
  } cases[] = {
      {{0x12, 0, 0, 0, 0x60, 0}, 120, L"    Sending Formal SCSI cmd: 0x12(18), timeout: 120 seconds."},
      {{0xC0, 0x02, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       120,
       L"    Sending Vendor-Specific SCSI Read cmd: 0x02(2), type: 0x09(9), timeout: 120 seconds."},
      {{0xC1, 0x31, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       600,
       L"    Sending Vendor-Specific SCSI Write cmd: 0x31(49), type: 0x00(0), timeout: 600 seconds."},
      {{0x2A, 0, 0, 0, 0, 0x10, 0, 0, 0x80, 0}, 120, L"    Sending Formal SCSI cmd: 0x2a(42), timeout: 120 seconds."},
  };
  for (const Case& c : cases) {
    RecordingLog log;
    KvLogScsiCommand(&log, c.cdb.data(), static_cast<u8>(c.cdb.size()), c.timeout);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], c.line);
  }
}

TEST(ScsiLog, FailureAndSenseLines) {
  RecordingLog log;
  KvLogScsiFailure(&log, 121);
  // The hex form is unsigned and the decimal form signed, so a code with the top bit set turns
  // negative: 0x80070015 is shown as -2147024875.
  KvLogScsiFailure(&log, 0x80070015);
  Bytes sense = {0x70, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x0A};
  KvLogScsiSense(&log, sense.data(), static_cast<u32>(sense.size()));
  EXPECT_EQ(log.lines, std::vector<std::wstring>({
                           L"     FAILED! error: 0x00000079(121)",
                           L"     FAILED! error: 0x80070015(-2147024875)",
                           L"     SCSI SENSE ERROR! data: 70 00 09 00 00 00 00 0A",
                       }));
}

}  // namespace
