// One firmware image: the file named by a drive-table row, or a resource
// bound into the executable. Finds the image's format, reads its product
// and component versions and serves the bytes that go to the player.
#pragma once

#include <string>

#include "byte_array.h"
#include "kv_base.h"
#include "kvrx_firmware.h"
#include "stdio_file.h"
#include "version_info.h"

class CKvUpdater;

// Application images are stored with every byte from offset 3072 on
// scrambled as (key - b) mod 256; the same step undoes it.
enum : u8 { FW_DESCRAMBLE_KEY = KVRX_FW_SCRAMBLE_KEY };
enum : u32 { FW_DESCRAMBLE_START = 3072 };

enum FwImageFormat : int {
  FW_FORMAT_TEXT = 1,
  FW_FORMAT_TEXT_IMAGE = 2,
  FW_FORMAT_RAW = 4,
  FW_FORMAT_HEADER = 6,
  FW_FORMAT_EXT_HEADER = 7,
};

class CKvFwComponent : public CKvBase {
 public:
  // A row without a file name leaves ERR_NO_FIRMWARE_FILE as the last error
  // and opens nothing. Otherwise the result of Open() is not kept: creators
  // that need the image test the format, the source-open flag, or Open()
  // again.
  CKvFwComponent(CKvUpdater* owner, u8 driveIndex, LANGID language, std::string name);
  ~CKvFwComponent() override;

  // ERR_FIRMWARE_FILE_OPEN when neither a file nor a resource was found;
  // else 0, and the loading result is the last error.
  ErrorCode Open();

  u64 GetSize();
  u64 GetSizeInSectors(u32 sectorSize);
  ErrorCode GetProductVersion(CKvVersionInfo* out);
  ErrorCode GetComponentVersion(CKvVersionInfo* out);
  // Bytes past the end of the image read as 0xFF; an offset past the end
  // fills the whole of out, not only count bytes.
  ErrorCode GetData(u32 offset, u32 count, CKvByteArray* out);
  ErrorCode GetBytes(u32 offset, u32 count, u8* dst);
  // -1 when the name has no bound resource.
  int GetResourceId(std::string fileName, LANGID language);
  std::string GetFileName() { return m_fileName; }

  FwImageFormat GetFormat() const { return m_format; }
  int GetVersionState() const { return m_versionState; }
  int IsFromResource() const { return m_fromResource; }
  int IsSourceOpen() const { return m_sourceOpen; }

 private:
  void DetectFormat();
  ErrorCode ReadTextVersions();
  ErrorCode ReadFileTextVersions();
  void ReadResourceTextVersions();
  void ReadHeaderVersions(u32 pos);
  ErrorCode LoadData();
  // Finds where the image starts in the loaded bytes and descrambles it in
  // place.
  ErrorCode ExtractData(u8* source, u32 size, u32* imageStart);
  const u8* LoadFromResource(const std::string& name, u32* size);
  // Returns 1 when both versions are now known.
  int TakeVersionLine(const char* text, size_t length);

  CKvUpdater* m_owner;
  u8 m_driveIndex;
  CKvByteArray* m_image;
  CKvVersionInfo m_productVersion;
  CKvVersionInfo m_componentVersion;
  int m_versionState;
  u8* m_header;
  u16 m_headerSize;
  FwImageFormat m_format;
  u32 m_resourceSize;
  const u8* m_resourceData;
  // Read through the system's file calls: the C++ streams would import
  // C runtime functions that not every supported Windows has.
  CFile m_file;
  std::string m_fileName;
  LANGID m_language;
  int m_sourceOpen;
  int m_fromResource;
  int m_productFound;
  int m_componentFound;

  CKvFwComponent(const CKvFwComponent&) = delete;
  CKvFwComponent& operator=(const CKvFwComponent&) = delete;
};
