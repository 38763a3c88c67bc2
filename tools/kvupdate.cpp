// Runs the update core without a window. The update sequence is not built
// yet, so it goes as far as the core reaches today: the run's objects as the
// application creates them, the start-up log lines, then the player found
// as updater-mode mass storage, its protocol and its allocation table.
#include <windows.h>

#include <cstdio>
#include <string>

#include "cmdline.h"
#include "config_info.h"
#include "kv_format.h"
#include "logger.h"
#include "resource.h"
#include "scsi_nt.h"
#include "updater.h"
#include "vendor_commands.h"

namespace {

void Say(CKvUpdater& updater, const std::wstring& line) {
  std::printf("%s\n", KvNarrow(line).c_str());
  updater.Log(CString(line));
}

int Report(CKvUpdater& updater, CKvResource& resource, ErrorCode code) {
  CString text;
  resource.GetErrorText(code, text, FALSE);
  Say(updater, KvFormat(L"Error %d: %s", code, text.GetString()));
  return code;
}

std::wstring JoinArguments(int argc, char** argv) {
  std::wstring line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += L' ';
    line += KvWiden(argv[i]);
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  if (updater.GetLastError() != ERR_SUCCESS) return updater.GetLastError();
  CKvResource resource(&config, ::GetUserDefaultLangID());
  if (resource.GetLastError() != ERR_SUCCESS) {
    std::fprintf(stderr, "the resources cannot be loaded (%d)\n", resource.GetLastError());
    return resource.GetLastError();
  }
  config.SetResource(&resource);
  updater.SetResource(&resource);

  CKvCmdLineProcessor cmdLine(CString(JoinArguments(argc, argv)), &config);
  CKvLogger logger(cmdLine.GetLogFileName(), cmdLine.m_log);
  updater.SetCmdLine(&cmdLine);
  updater.SetLogger(&logger);
  if (cmdLine.GetLastError() != ERR_SUCCESS) return Report(updater, resource, cmdLine.GetLastError());
  if (cmdLine.m_help) {
    std::printf("%s\n", KvNarrow(cmdLine.GetUsageText(&resource).str()).c_str());
    return 0;
  }

  Say(updater, KvFormat(L"%s, Version: %s", resource.GetProductName().GetString(),
                        resource.GetVersionString().GetString()));
  Say(updater, config.DumpDriveArray());

  CKvScsi_Nt transport(&updater, "CKvScsi_Nt");
  if (transport.GetLastError() != ERR_SUCCESS) return Report(updater, resource, transport.GetLastError());
  ErrorCode rc = transport.FindDeviceDriveLetter(0, true);
  if (rc != ERR_SUCCESS) return Report(updater, resource, rc);
  u8 major = 0, minor = 0;
  transport.GetProtocolVersionMajor(&major);
  transport.GetProtocolVersionMinor(&minor);
  Say(updater, KvFormat(L"Player found in updater mode, protocol %u.%u", major, minor));

  CKvGetLogicalTable table(20, "CKvGetLogicalTable");
  if (table.GetLastError() != ERR_SUCCESS) return Report(updater, resource, table.GetLastError());
  rc = transport.SendDdiCommand(&table);
  AllocationTable entries = {};
  if (rc == ERR_SUCCESS) rc = table.GetTable(&entries);
  if (rc != ERR_SUCCESS) return Report(updater, resource, rc);
  Say(updater, KvFormat(L"Allocation table: %u entries", entries.count));
  for (unsigned i = 0; i < entries.count; ++i) {
    const AllocationEntry& e = entries.entries[i];
    Say(updater, KvFormat(L"  drive %u: type %u, tag 0x%02X, %I64u bytes", e.driveNumber, e.type, e.tag,
                          static_cast<unsigned long long>(e.size)));
  }
  transport.Close();
  Say(updater, L"The update sequence is not built yet: nothing was written to the player.");
  return 0;
}
