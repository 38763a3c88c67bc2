// The log lines of every SCSI command, one set for every transport, so that
// a log reads the same whichever path carried the command. Each line goes
// through the logger bridge, which adds the time stamp; a null bridge logs
// nothing.
#pragma once

#include "kv_base.h"

// Before the command is sent. Vendor reads and writes (C0, C1) name their
// sub-command and type (CDB bytes 1 and 2); every other CDB is "Formal".
void KvLogScsiCommand(CKvBaseToLogger* logger, const u8* cdb, u8 cdbLength, u32 timeoutSeconds);
// The exchange itself failed; error is the system's (or the layer's) code.
void KvLogScsiFailure(CKvBaseToLogger* logger, DWORD error);
// The device ended the command with sense data.
void KvLogScsiSense(CKvBaseToLogger* logger, const u8* sense, u32 length);
