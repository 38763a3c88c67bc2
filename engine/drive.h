// The drive objects: one per logical drive of the player's media that the
// drive table names. The mass-storage device creates them with their arrays,
// binds each to the entry of the device's allocation table with the same
// type and tag, and uses them to describe the wanted table, to erase and
// write drives and to format data drives.
#pragma once

#include <string>

#include "kv_array.h"
#include "kv_base.h"
#include "progress.h"
#include "vendor_commands.h"

class CKvScsi;
class CKvUpdater;

class CKvDrive : public CKvBase {
 public:
  explicit CKvDrive(std::string name);
  ~CKvDrive() override {}

  virtual void ReleaseComponent() = 0;
  virtual ErrorCode Initialize(CKvScsi* transport, CKvUpdater* owner, const AllocationEntry* deviceEntry,
                               u16 romRevision) = 0;
  // A null out copies nothing.
  virtual ErrorCode GetAllocationEntry(AllocationEntry* out);
  virtual ErrorCode SetIndex(u8 index);
  virtual u8 GetIndex() { return m_index; }
  virtual ErrorCode GetSectorSize(u32* out);
  virtual ErrorCode Erase();
  virtual u8 GetTag() { return m_wantedEntry.tag; }
  virtual void SetTag(u8 tag) { m_wantedEntry.tag = tag; }

  // A null entry changes nothing.
  ErrorCode SetAllocationEntry(const AllocationEntry* entry);
  ErrorCode SetDeviceEntry(const AllocationEntry* entry);
  void SetScsi(CKvScsi* transport) { m_scsi = transport; }
  ErrorCode GetSectorCount(u64* out);
  ErrorCode ReadCapacity(u32 out[2]);
  u16 GetDriveLetter();
  // The open volume by sector number, not the logical drive.
  ErrorCode WriteSectors(CKvByteArray* data, u32 count, u32 startSector, u32 sectorSize);
  ErrorCode ReadSectors(CKvByteArray* out, u32 count, u32 startSector, u32 sectorSize);

  const AllocationEntry& GetDeviceEntry() const { return m_deviceEntry; }
  CKvScsi* GetScsi() { return m_scsi; }
  u32 GetStoredSectorSize() const { return m_sectorSize; }

 protected:
  // Whether a command for this logical drive may be sent: ERR_NOT_CONNECTED
  // without a transport, ERR_DRIVE_NOT_IN_TABLE while the device entry never
  // came from the device's table (drive number 255, or all zero). A command
  // sent then would reach logical drive 0 or no drive at all.
  ErrorCode CheckAddressable();
  // Runs one command object through the transport.
  ErrorCode Send(CKvDdiApi* command);
  // Through the owner's logger; nothing without an owner.
  void Log(const std::wstring& text);

  u8 m_index;
  CKvScsi* m_scsi;       // not owned
  CKvUpdater* m_owner;   // not owned
  u32 m_sectorSize;
  AllocationEntry m_deviceEntry;
  AllocationEntry m_wantedEntry;
};

class CKvDataDrive : public CKvDrive {
 public:
  explicit CKvDataDrive(std::string name);

  void ReleaseComponent() override {}
  // A null entry keeps the device entry as it was.
  ErrorCode Initialize(CKvScsi* transport, CKvUpdater* owner, const AllocationEntry* deviceEntry,
                       u16 romRevision) override;
  u16 GetRomRevision() const { return m_romRevision; }

 private:
  u16 m_romRevision;
};

// Creates count data drives, each named "CKvDataDrive". Free deletes the
// drives but keeps the count.
class CKvDataDrivePtrArray : public CKvOwningPtrArray<CKvDataDrive> {
 public:
  CKvDataDrivePtrArray(unsigned count, std::string name);
  void Free() override { DeleteAll(); }
};
