// Stand-ins for the updater's logger and resource service that the SCSI
// transport tests read back.
#pragma once

#include <string>
#include <vector>

#include "kv_base.h"
#include "kv_format.h"

class RecordingLog : public CKvBaseToLogger {
 public:
  ErrorCode Log(CString text) override {
    lines.push_back(text.str());
    return ERR_SUCCESS;
  }
  std::vector<std::wstring> lines;
};

// 0x0519 has a text; every other code is undefined, as the resource
// service answers for a code it has no text for.
class SenseTexts : public CKvBaseToResource {
 public:
  ErrorCode GetSenseText(u16 code, std::wstring* text, BOOL) override {
    if (code == 0x0519) {
      *text = L"The media is busy.";
      return ERR_SUCCESS;
    }
    *text = KvFormat(L"Undefined sense code 0x%04X.", code);
    return ERR_UNDEFINED_SENSE;
  }
  ErrorCode LoadStringToWString(UINT, std::wstring*) override { return ERR_LOAD_STRING; }
};
