#include "fw_component.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kv_format.h"
#include "updater.h"

namespace {

const u8 kTextMarker[5] = {0x1A, 'K', 'V', 'R', 'X'};
// Must cover the furthest header read: the version fields at 64 end with two bytes at 64 + 20, so
// at byte 86.
const u16 kHeaderSize = 96;
const u32 kTextLineBuffer = 80;
// A 4-byte id, a 2-byte language and 129 two-byte name units: 4 + 2 + 258 = 264.
const u32 kResInfoEntrySize = 264;
const u32 kResInfoNameUnits = 129;
const int kResInfoEntriesId = 153;
const int kResInfoCountId = 154;
const WORD kResInfoLanguage = 0x7F;

struct FixedResource {
  const char* fileName;
  int id;
};

const FixedResource kFixedResources[] = {
    {"kvrx3rec.sys", 160},    {"kvrx3rec.inf", 161},    {"kvrx3rec.cat", 162},
    {"kvrx3recx64.sys", 163}, {"kvrx3recx64.inf", 164}, {"kvrx3recx64.cat", 165},
};

u16 ReadLE16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }

u32 ReadLE32(const u8* p) {
  // The bytes are widened before the shift, since a top byte of 0x80 or more shifted by 24 would
  // overflow an int.
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

// The first place of needle in [text, text + length), or null.
const char* FindIn(const char* text, size_t length, const char* needle) {
  // Compares within the given length only, so the text needs no closing zero; resource text may
  // have none.
  size_t n = std::strlen(needle);
  if (n > length) return nullptr;
  for (size_t i = 0; i + n <= length; ++i) {
    if (std::memcmp(text + i, needle, n) == 0) return text + i;
  }
  return nullptr;
}

// "%u.%u.%u" from the bytes after a key; numbers missing stay 0.
void ParseVersion(const char* text, size_t length, CKvVersionInfo* out) {
  char buffer[kTextLineBuffer];
  // sscanf needs a closing zero, so at most 79 bytes are copied. The length can be far larger, as
  // a resource is passed with its whole remaining text.
  size_t n = length < sizeof(buffer) - 1 ? length : sizeof(buffer) - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  unsigned major = 0, minor = 0, revision = 0;
  std::sscanf(buffer, "%u.%u.%u", &major, &minor, &revision);
  out->SetMajor(static_cast<u16>(major), false);
  out->SetMinor(static_cast<u16>(minor), false);
  out->SetRevision(static_cast<u16>(revision), false);
}

// The pointer leads into the module of the running program, so callers must not free it. The size
// is set only when data is returned.
const u8* FindBoundResource(LPCWSTR type, int id, WORD language, u32* size) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceExW(module, type, MAKEINTRESOURCEW(id), language);
  if (!found) return nullptr;
  HGLOBAL loaded = ::LoadResource(module, found);
  if (!loaded) return nullptr;
  const u8* data = static_cast<const u8*>(::LockResource(loaded));
  if (!data) return nullptr;
  *size = ::SizeofResource(module, found);
  return data;
}

// Nothing but text from the first byte up to a marker: a text-headed file
// whose version lines are gone. Loaded whole, its header would be flashed
// as firmware.
bool IsDamagedTextHeader(const u8* source, u64 size) {
  // The marker is compared before the byte is judged, because its first byte, 0x1A, is not text
  // and would end the scan. A file that starts with a zero byte is cleared at once, and so is one
  // shorter than the marker.
  for (u64 i = 0; i + sizeof(kTextMarker) <= size; ++i) {
    if (std::memcmp(source + i, kTextMarker, sizeof(kTextMarker)) == 0) return true;
    u8 c = source[i];
    bool text = (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t';
    if (!text) return false;
  }
  return false;
}

}  // namespace

CKvFwComponent::CKvFwComponent(CKvUpdater* owner, u8 driveIndex, LANGID language, std::string name)
    : CKvBase(name),
      m_owner(owner),
      m_driveIndex(driveIndex),
      m_image(nullptr),
      m_productVersion("CKvVersionInfo"),
      m_componentVersion("CKvVersionInfo"),
      m_versionState(3),
      m_header(nullptr),
      m_headerSize(kHeaderSize),
      m_format(FW_FORMAT_TEXT),
      m_resourceSize(0),
      m_resourceData(nullptr),
      m_language(language),
      m_sourceOpen(0),
      m_fromResource(0),
      m_productFound(0),
      m_componentFound(0) {
  // Rows that carry no image (or no row at all) have nothing to open.
  if (m_owner->GetConfigInfo()->GetDriveFileName(m_driveIndex, &m_fileName) != ERR_SUCCESS) m_fileName.clear();
  // Leaves before the status is saved for the drive, so a row without a file is not recorded there
  // as a failure.
  if (m_fileName.empty()) {
    m_lastError = ERR_NO_FIRMWARE_FILE;
    return;
  }
  m_header = new (std::nothrow) u8[m_headerSize]();
  if (!m_header) {
    m_lastError = ERR_OUT_OF_MEMORY;
  } else {
    Open();
  }
  if (m_owner->m_error) m_owner->m_error->SaveStatusForDrive(this, m_driveIndex);
}

// The image and the header buffer are owned. Resource data belongs to the module and is left
// alone.
CKvFwComponent::~CKvFwComponent() {
  m_file.Close();
  delete m_image;
  delete[] m_header;
}

// May be called again: it drops the earlier source and image, and reads the file name afresh from
// the configuration. The header buffer is kept for reuse.
ErrorCode CKvFwComponent::Open() {
  m_file.Close();
  m_fromResource = 0;
  m_sourceOpen = 0;
  m_resourceData = nullptr;
  m_resourceSize = 0;
  m_format = FW_FORMAT_TEXT;
  m_versionState = 3;
  delete m_image;
  m_image = nullptr;

  CKvConfigInfo* config = m_owner->GetConfigInfo();
  if (config->GetDriveFileName(m_driveIndex, &m_fileName) != ERR_SUCCESS) m_fileName.clear();

  if (config->GetUseLocalFiles() && !m_fileName.empty()) {
    if (m_file.Open(KvWiden(m_fileName).c_str(), CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) {
      m_sourceOpen = 1;
    }
  }
  // The bound resource serves when local files are off, the name is empty or the file does not
  // open.
  if (!m_sourceOpen) {
    u32 size = 0;
    const u8* data = LoadFromResource(m_fileName, &size);
    if (data) {
      m_resourceData = data;
      m_resourceSize = size;
      m_fromResource = 1;
      m_sourceOpen = 1;
    }
  }
  if (!m_sourceOpen) return ERR_FIRMWARE_FILE_OPEN;
  // A component built for a row without a file name has no header yet.
  if (!m_header) {
    m_header = new (std::nothrow) u8[m_headerSize]();
    if (!m_header) return ERR_OUT_OF_MEMORY;
  }

  DetectFormat();
  switch (m_format) {
    case FW_FORMAT_TEXT:
      ReadTextVersions();
      break;
    case FW_FORMAT_HEADER:
      ReadHeaderVersions(24);
      break;
    case FW_FORMAT_EXT_HEADER: {
      ReadHeaderVersions(64);
      u8 updaterIndex = 0xFF;
      // The header flags come from images other than the updater's own, whose header must not
      // replace them. If the configuration names no updater drive, this image's flags are taken.
      if (config->GetUpdaterDriveIndex(&updaterIndex) != ERR_SUCCESS || updaterIndex != m_driveIndex) {
        config->m_firmwareHeaderFlags = ReadLE16(m_header + 26);
      }
      break;
    }
    default:
      break;
  }
  m_lastError = LoadData();
  return ERR_SUCCESS;
}

// Text is the answer unless a tag proves otherwise, so a source shorter than the header stays
// text. Clearing the buffer first keeps the tags of an earlier source from being matched.
void CKvFwComponent::DetectFormat() {
  m_format = FW_FORMAT_TEXT;
  std::memset(m_header, 0, m_headerSize);
  if (m_fromResource) {
    if (!m_resourceData || m_resourceSize < m_headerSize) return;
    std::memcpy(m_header, m_resourceData, m_headerSize);
  } else {
    if (!m_file.Seek(0, CFile::begin) || m_file.Read(m_header, m_headerSize) != m_headerSize) return;
  }
  if (std::memcmp(m_header + 20, "KVRX", 4) == 0) {
    m_format = std::memcmp(m_header + 52, "wbrn", 4) == 0 ? FW_FORMAT_EXT_HEADER : FW_FORMAT_HEADER;
  } else if (std::memcmp(m_header + 20, "RSRC", 4) == 0) {
    m_format = FW_FORMAT_HEADER;
  }
}

// Six 16-bit numbers, each 4 bytes after the last. From 24 the product version is at 24, 28 and 32
// and the component version at 36, 40 and 44. State 2 means that both are known.
void CKvFwComponent::ReadHeaderVersions(u32 pos) {
  const u8* p = m_header + pos;
  m_productVersion.SetMajor(ReadLE16(p), true);
  m_productVersion.SetMinor(ReadLE16(p + 4), true);
  m_productVersion.SetRevision(ReadLE16(p + 8), true);
  m_componentVersion.SetMajor(ReadLE16(p + 12), true);
  m_componentVersion.SetMinor(ReadLE16(p + 16), true);
  m_componentVersion.SetRevision(ReadLE16(p + 20), true);
  m_versionState = 2;
}

// Returns 1 once both versions are known, which tells the reader to stop. m_versionState is 3 with
// none found, 0 after a product line, 1 after a component line and 2 with both. A line that holds
// both keys counts as a product line.
int CKvFwComponent::TakeVersionLine(const char* text, size_t length) {
  static const char kProduct[] = "Product Version:";
  static const char kComponent[] = "Component Version:";
  const char* end = text + length;
  if (const char* at = FindIn(text, length, kProduct)) {
    const char* rest = at + sizeof(kProduct) - 1;
    ParseVersion(rest, static_cast<size_t>(end - rest), &m_productVersion);
    m_versionState = 0;
    m_productFound = 1;
  } else if (const char* at2 = FindIn(text, length, kComponent)) {
    const char* rest = at2 + sizeof(kComponent) - 1;
    ParseVersion(rest, static_cast<size_t>(end - rest), &m_componentVersion);
    m_versionState = 1;
    m_componentFound = 1;
  }
  if (m_productFound && m_componentFound) {
    m_versionState = 2;
    return 1;
  }
  return 0;
}

ErrorCode CKvFwComponent::ReadTextVersions() {
  m_versionState = 3;
  m_productFound = 0;
  m_componentFound = 0;
  if (m_fromResource) {
    if (!m_resourceData) return ERR_FIRMWARE_FILE_OPEN;
    ReadResourceTextVersions();
    return ERR_SUCCESS;
  }
  return ReadFileTextVersions();
}

namespace {

// Bytes of a file one at a time, through a buffer.
class LineReader {
 public:
  static const int kEnd = -1;
  explicit LineReader(CFile* file) : m_file(file) {}
  int Peek() {
    if (m_pos == m_count) {
      m_count = m_file->Read(m_buffer, sizeof(m_buffer));
      m_pos = 0;
      if (m_count == 0) return kEnd;
    }
    return m_buffer[m_pos];
  }
  int Next() {
    int c = Peek();
    if (c != kEnd) ++m_pos;
    return c;
  }

 private:
  CFile* m_file;
  // Unsigned, so that a byte of 0xFF comes back as 255 and is not mistaken for kEnd, which is -1.
  unsigned char m_buffer[4096];
  UINT m_pos = 0;
  UINT m_count = 0;
};

}  // namespace

ErrorCode CKvFwComponent::ReadFileTextVersions() {
  // DetectFormat has moved the file position past the header, so the scan must rewind.
  if (!m_file.Seek(0, CFile::begin)) return ERR_FIRMWARE_FILE_READ;
  LineReader reader(&m_file);
  char line[kTextLineBuffer];
  ErrorCode result = ERR_SUCCESS;
  while (reader.Peek() != LineReader::kEnd) {
    // A line is stored up to the buffer less one byte; the LF ends it and is
    // not kept. A longer line ends the scan as a read failure.
    size_t length = 0;
    bool tooLong = false;
    for (;;) {
      int c = reader.Peek();
      if (c == LineReader::kEnd) break;
      if (c == '\n') {
        reader.Next();
        break;
      }
      // The LF test comes first, so a line of exactly 79 bytes still passes and the 80th byte ends
      // the scan.
      if (length + 1 >= sizeof(line)) {
        tooLong = true;
        break;
      }
      line[length++] = static_cast<char>(reader.Next());
    }
    if (tooLong) {
      // Versions from earlier lines are kept. Open does not use this result, so a raw binary with
      // a long first line is still loaded.
      result = ERR_FIRMWARE_FILE_READ;
      break;
    }
    line[length] = 0;
    if (TakeVersionLine(line, length)) break;
  }
  return result;
}

void CKvFwComponent::ReadResourceTextVersions() {
  // The text ends at the first zero byte or at the end of the resource.
  const char* text = reinterpret_cast<const char*>(m_resourceData);
  const void* zero = std::memchr(text, 0, m_resourceSize);
  size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : m_resourceSize;
  size_t pos = 0;
  while (pos < length) {
    if (TakeVersionLine(text + pos, length - pos)) return;
    // The search starts one byte past pos, which may itself be a CR; otherwise the same one would
    // be found again and the loop would not advance.
    const void* cr = std::memchr(text + pos + 1, 0x0D, length - pos - 1);
    if (!cr) return;
    pos = static_cast<size_t>(static_cast<const char*>(cr) - text);
  }
}

namespace {

// The image's own array, filled by one block read or copy: the zero-fill a
// plain array makes would be overwritten at once.
class CKvImageBytes : public CKvByteArray {
 public:
  CKvImageBytes() : CKvByteArray(0, "CKvByteArray") {}

  ErrorCode Reserve(u32 count) {
    if (count == 0) return ERR_SUCCESS;
    u8* data = new (std::nothrow) u8[count];
    if (!data) return ERR_OUT_OF_MEMORY;
    m_data = data;
    m_count = count;
    return ERR_SUCCESS;
  }

  u8* Bytes() { return m_data; }

  // A text header ahead of the image is dropped in place.
  void DropFront(u32 n) {
    if (n == 0) return;
    std::memmove(m_data, m_data + n, m_count - n);
    m_count -= n;
  }
};

}  // namespace

ErrorCode CKvFwComponent::LoadData() {
  if (m_file.m_hFile == INVALID_HANDLE_VALUE && !m_resourceData) return ERR_FIRMWARE_FILE_OPEN;
  CKvImageBytes* image = new (std::nothrow) CKvImageBytes();
  if (!image) return ERR_OUT_OF_MEMORY;
  ErrorCode result = ERR_SUCCESS;
  if (m_fromResource) {
    result = image->Reserve(m_resourceSize);
    if (result == ERR_SUCCESS && m_resourceSize) std::memcpy(image->Bytes(), m_resourceData, m_resourceSize);
  } else {
    ULONGLONG size = 0;
    if (!m_file.SeekToEnd(&size) || !m_file.Seek(0, CFile::begin)) {
      result = ERR_FIRMWARE_FILE_READ;
    } else if (size > 0xFFFFFFFFull) {
      // Image offsets are 32-bit: a source of 4 GiB or more cannot be served.
      result = ERR_FIRMWARE_FILE_READ;
    } else {
      result = image->Reserve(static_cast<u32>(size));
      if (result == ERR_SUCCESS && size > 0 && m_file.Read(image->Bytes(), static_cast<UINT>(size)) != size)
        result = ERR_FIRMWARE_FILE_READ;
    }
  }
  u32 start = 0;
  if (result == ERR_SUCCESS) result = ExtractData(image->Bytes(), image->GetCount(), &start);
  if (result == ERR_SUCCESS) image->DropFront(start);
  if (result != ERR_SUCCESS) {
    delete image;
    return result;
  }
  m_image = image;
  return ERR_SUCCESS;
}

ErrorCode CKvFwComponent::ExtractData(u8* source, u32 size, u32* imageStart) {
  u32 start = 0;
  bool textImage = m_format == FW_FORMAT_TEXT && m_versionState != 3;
  if (textImage) {
    bool found = false;
    for (u32 i = 0; i + sizeof(kTextMarker) <= size; ++i) {
      if (std::memcmp(source + i, kTextMarker, sizeof(kTextMarker)) == 0) {
        start = i + static_cast<u32>(sizeof(kTextMarker));
        found = true;
        break;
      }
    }
    if (!found) return ERR_FIRMWARE_FILE_READ;
  } else if (m_format == FW_FORMAT_TEXT && IsDamagedTextHeader(source, size)) {
    return ERR_FIRMWARE_FILE_READ;
  }
  *imageStart = start;
  const u32 count = size - start;

  if (textImage) {
    m_format = FW_FORMAT_TEXT_IMAGE;
  } else {
    CKvConfigInfo* config = m_owner->GetConfigInfo();
    u8 first = 0xFF, systemCount = 0;
    config->GetMainImageIndex(&first);
    config->GetNumSystemDrives(&systemCount);
    bool appImage = first != 0xFF && m_driveIndex >= first && m_driveIndex < first + systemCount;
    if (appImage && count > FW_DESCRAMBLE_START) {
      u8* b = source + start;
      for (u32 i = FW_DESCRAMBLE_START; i < count; ++i) b[i] = static_cast<u8>(FW_DESCRAMBLE_KEY - b[i]);
    }
    m_format = FW_FORMAT_RAW;
  }
  return ERR_SUCCESS;
}

u64 CKvFwComponent::GetSize() { return m_image ? m_image->GetCount() : 0; }

u64 CKvFwComponent::GetSizeInSectors(u32 sectorSize) {
  if (sectorSize == 0) return 0;
  // Rounds up: 1000 bytes in sectors of 512 give (1000 + 511) / 512 = 2.
  return (GetSize() + sectorSize - 1) / sectorSize;
}

ErrorCode CKvFwComponent::GetProductVersion(CKvVersionInfo* out) {
  *out = m_productVersion;
  return ERR_SUCCESS;
}

ErrorCode CKvFwComponent::GetComponentVersion(CKvVersionInfo* out) {
  *out = m_componentVersion;
  return ERR_SUCCESS;
}

ErrorCode CKvFwComponent::GetData(u32 offset, u32 count, CKvByteArray* out) {
  if (!m_image) return ERR_FIRMWARE_FILE_OPEN;
  // The array may be larger than count but not smaller.
  if (!out || out->GetCount() < count) return ERR_ARRAY_POSITION;
  u64 size = m_image->GetCount();
  u8* to = out->GetPtr(0);
  if (!to) return ERR_SUCCESS;  // nothing to fill
  if (offset >= size) {
    std::memset(to, 0xFF, out->GetCount());
    return ERR_SUCCESS;
  }
  // Past the image's end the bytes read as erased flash.
  const u64 left = size - offset;
  // From an image of 1000 bytes, offset 900 with count 256 copies 100 bytes and fills the other
  // 156 with 0xFF.
  const u32 have = left < count ? static_cast<u32>(left) : count;
  std::memcpy(to, m_image->GetPtr(offset), have);
  if (count > have) std::memset(to + have, 0xFF, count - have);
  return ERR_SUCCESS;
}

ErrorCode CKvFwComponent::GetBytes(u32 offset, u32 count, u8* dst) {
  // A zero count needs no array, but a missing image is still reported.
  if (count == 0) return m_image ? ERR_SUCCESS : ERR_FIRMWARE_FILE_OPEN;
  CKvByteArray temp(count, "CKvByteArray");
  if (temp.GetLastError() != ERR_SUCCESS) return temp.GetLastError();
  ErrorCode result = GetData(offset, count, &temp);
  if (result != ERR_SUCCESS) return result;
  return temp.ReadBytes(dst, count, 0);
}

int CKvFwComponent::GetResourceId(std::string fileName, LANGID language) {
  if (language == 0) language = m_language;
  // These names have fixed ids whatever the language, so they are found even without the table
  // resource.
  for (const FixedResource& r : kFixedResources) {
    if (fileName == r.fileName) return r.id;
  }
  u32 countSize = 0, tableSize = 0;
  const u8* countData = FindBoundResource(L"KVRXRESINFOTYPE", kResInfoCountId, kResInfoLanguage, &countSize);
  const u8* table = FindBoundResource(L"KVRXRESINFOTYPE", kResInfoEntriesId, kResInfoLanguage, &tableSize);
  if (!countData || !table || countSize < 4) return -1;
  int count = static_cast<int>(ReadLE32(countData));
  // A count beyond what the table holds must not read past it.
  u32 fits = tableSize / kResInfoEntrySize;
  u32 n = count < 0 ? 0 : static_cast<u32>(count);
  // A table of 2640 bytes holds 10 entries, so a stated count of 50 is cut to 10 and a negative
  // one counts as 0.
  if (n > fits) n = fits;
  int id = -1;
  for (u32 i = 0; i < n; ++i) {
    const u8* entry = table + i * kResInfoEntrySize;
    if (ReadLE16(entry + 4) != language) continue;
    std::wstring name;
    for (u32 k = 0; k < kResInfoNameUnits; ++k) {
      u16 unit = ReadLE16(entry + 6 + 2 * k);
      if (unit == 0) break;
      name.push_back(static_cast<wchar_t>(unit));
    }
    // The loop does not stop at a match, so of several equal entries the last one gives the id.
    if (KvToAnsi(name) == fileName) id = static_cast<int>(ReadLE32(entry));
  }
  return id;
}

const u8* CKvFwComponent::LoadFromResource(const std::string& name, u32* size) {
  int id = GetResourceId(name, m_language);
  if (id < 0) return nullptr;
  // From the exact language to the more general: 0x0407 is tried first, then its primary language
  // 0x0007, which is the low ten bits, then 0x7F. The first one that has data wins.
  const WORD languages[3] = {m_language, static_cast<WORD>(m_language & 0x3FF), 0x7F};
  for (WORD language : languages) {
    const u8* data = FindBoundResource(L"KVRXFWRESTYPE", id, language, size);
    if (data) return data;
  }
  return nullptr;
}
