// The main dialog's display of the player: device, media and data-area
// details, the version fields, the results after an update and the dump
// of the detail texts to the log.
#include "main_dlg.h"

#include <dbt.h>

#include "app_services.h"
#include "cmdline.h"
#include "config_info.h"
#include "dialog_ids.h"
#include "kv_format.h"
#include "resource.h"
#include "updater.h"
#include "version_dlg.h"

namespace {

// Pairs a label control with its value control so that the panes, ClearDeviceDetails and
// ShowResults can blank or grey a whole group in a loop. A loop over rows that may have label 0
// must test for it before touching the label.
struct Row {
  int label;  // 0: the value has no label of its own
  int value;
};

// The device pane's five rows first, then mode and protocol.
const Row kDeviceRows[] = {
    {IDC_CHIP_ID_LABEL, IDC_CHIP_ID_VALUE},           {IDC_ROM_REV_LABEL, IDC_ROM_REV_VALUE},
    {IDC_EXTERNAL_RAM_LABEL, IDC_EXTERNAL_RAM_VALUE}, {IDC_VIRTUAL_RAM_LABEL, IDC_VIRTUAL_RAM_VALUE},
    {IDC_SERIAL_NUMBER_LABEL, IDC_SERIAL_NUMBER_VALUE}, {IDC_DEVICE_MODE_LABEL, IDC_DEVICE_MODE_VALUE},
    {IDC_PROTOCOL_VERSION_LABEL, IDC_PROTOCOL_VERSION_VALUE},
};
// CKvDeviceInfoPane::Show walks kDeviceRows and its own table of values side by side up to this
// count, so the first five rows must keep the order of that table. The rows after them are filled
// by ShowDeviceMode.
const int kDevicePaneRows = 5;

const Row kMediaRows[] = {
    {IDC_MEDIA_TYPE_LABEL, IDC_MEDIA_TYPE_VALUE},     {IDC_CHIP_SELECTS_LABEL, IDC_CHIP_SELECTS_VALUE},
    {IDC_MANUFACTURER_LABEL, IDC_MANUFACTURER_VALUE}, {IDC_CELL_TYPE_LABEL, IDC_CELL_TYPE_VALUE},
    {IDC_NAND_ID_LABEL, IDC_NAND_ID_VALUE},           {IDC_CAPACITY_LABEL, IDC_CAPACITY_VALUE},
    {IDC_PAGE_SIZE_LABEL, IDC_PAGE_SIZE_VALUE},
};

// The drive letter is shown in the group's first label.
const Row kDataRows[] = {
    {0, IDC_DATA_DRIVE_LABEL},
    {0, IDC_DATA_CAPACITY_VALUE},
    {IDC_FREE_SPACE_LABEL, IDC_FREE_SPACE_VALUE},
    {IDC_DATA_FS_LABEL, IDC_DATA_FS_VALUE},
    {IDC_SECTOR_SIZE_LABEL, IDC_SECTOR_SIZE_VALUE},
    {IDC_SECTOR_COUNT_LABEL, IDC_SECTOR_COUNT_VALUE},
};

// Indexed by the media type the player reports, so the order matters. ShowMediaDetails checks the
// index against a literal 5, which has to change along with this table.
const wchar_t* const kMediaTypes[] = {L"NAND", L"MMC/SD", L"HDD", L"RAM", L"iNAND"};

// The variable arguments are not type-checked: each must match its specifier, and a CString has to
// be cast to const wchar_t* first, as DumpDetails does.
CString Fmt(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = KvFormatV(format, args);
  va_end(args);
  return CString(text);
}

void SetCtrlText(CWnd* dialog, int id, const wchar_t* text) { ::SetDlgItemTextW(dialog->m_hWnd, id, text); }
// For an id the dialog does not have, GetDlgItem yields null and the call fails without effect;
// this holds for ShowCtrl too.
void EnableCtrl(CWnd* dialog, int id, BOOL enable) { ::EnableWindow(::GetDlgItem(dialog->m_hWnd, id), enable); }
void ShowCtrl(CWnd* dialog, int id, BOOL show) { ::ShowWindow(::GetDlgItem(dialog->m_hWnd, id), show ? SW_SHOW : SW_HIDE); }

// Total and free bytes of a volume; both 0 when it cannot be asked.
void DiskSpace(const wchar_t* root, u64* total, u64* free) {
  // The first figure is what the calling user may still take under a quota. The call fills it in,
  // but it is dropped: free is the free space of the whole volume.
  ULARGE_INTEGER available{}, t{}, f{};
  if (::GetDiskFreeSpaceExW(root, &available, &t, &f)) {
    *total = t.QuadPart;
    *free = f.QuadPart;
  } else {
    *total = *free = 0;
  }
}

// The data area's values, in the detail texts and, in the advanced layout,
// on screen.
void ShowDataAreaValues(CKvUpdaterDlg* dlg, const wchar_t* fsName, u64 totalBytes, u64 freeBytes, u32 sectorSize,
                        const CString& sectorCount) {
  CKvDetailValues& d = dlg->GetDetailValues();
  d[DETAIL_FILE_SYSTEM] = fsName;
  d[DETAIL_SECTOR_SIZE] = Fmt(L"%d", sectorSize);
  d[DETAIL_SECTOR_COUNT] = sectorCount;
  // The shift drops everything below a full megabyte: 1,572,864 bytes become 1(MB).
  d[DETAIL_DATA_CAPACITY] = Fmt(L"%g(MB)", static_cast<double>(totalBytes >> 20));
  d[DETAIL_FREE_SPACE] = Fmt(L"%g(MB)", static_cast<double>(freeBytes >> 20));
  // The detail texts are stored in every layout because DumpDetails logs them. The controls below
  // are filled from those same texts, so screen and log cannot differ.
  if (!dlg->IsAdvanced()) return;
  SetCtrlText(dlg, IDC_DATA_FS_VALUE, d[DETAIL_FILE_SYSTEM]);
  SetCtrlText(dlg, IDC_SECTOR_SIZE_VALUE, d[DETAIL_SECTOR_SIZE]);
  SetCtrlText(dlg, IDC_SECTOR_COUNT_VALUE, d[DETAIL_SECTOR_COUNT]);
  SetCtrlText(dlg, IDC_DATA_CAPACITY_VALUE, d[DETAIL_DATA_CAPACITY]);
  SetCtrlText(dlg, IDC_FREE_SPACE_VALUE, d[DETAIL_FREE_SPACE]);
}

bool IsMassStorage(CKvUpdater* u) { return u->IsHostlinkMsc() || u->IsLimitedMsc() || u->IsUpdaterMsc(); }

}  // namespace

// Works out which entries the file system combo offers and which one is selected. A large free
// space rules out FAT, a small area rules out FAT32, and anything between keeps both. The
// configured type is changed only when its file system is ruled out, or when FAT32 is forced.
FileSystemChoices ChooseFileSystems(u64 freeBytes, u64 totalBytes, BOOL largeMedia, u16 sectorSize, u32 sectorCount,
                                    u8 configured) {
  FileSystemChoices c{true, true, configured};
  // Above 2 GiB free, FAT32 is forced whatever was configured, the default included: 3 GiB free
  // gives fat false, fat32 true, FS_FAT32. Exactly 0x80000000 bytes does not count as above. The
  // test looks at free space, not at the total.
  if (freeBytes > 0x80000000ull) {
    c.fat = false;
    c.type = FS_FAT32;
    return c;
  }
  // In whole megabytes, and 0 when the volume could not be asked. Only in that case does
  // largeMedia decide; the sector product can make the area large in either case. 512-byte sectors
  // times 524,288 is exactly 0x10000000, which counts as large.
  const double capacityMb = static_cast<double>(totalBytes >> 20);
  // A 32-bit product wraps at 4 GiB and would call a large area small.
  const bool large = capacityMb >= 256.0 || (capacityMb == 0.0 && largeMedia) ||
                     static_cast<u64>(sectorSize) * sectorCount >= 0x10000000ull;
  // With 64 MB in total and FS_FAT32 configured, the result is fat true, fat32 false and type
  // FS_FAT. A configured default or FAT passes through unchanged.
  if (!large) {
    c.fat32 = false;
    if (c.type == FS_FAT32) c.type = FS_FAT;
  }
  return c;
}

// ---------------------------------------------------------------- panes

CKvDeviceInfoPane::CKvDeviceInfoPane(CKvUpdaterDlg* dialog)
    : m_dialog(dialog), m_chipId(0), m_romRevision(0), m_externalRam(0), m_virtualRam(0) {}

// Asks the player for each value on its own: a failed query leaves its detail text as it was and
// does not stop the RAM sizes or the serial number from being tried. Show later uses the members
// filled here, so Read has to run first.
void CKvDeviceInfoPane::Read() {
  CKvUpdater* u = m_dialog->GetUpdater();
  if (!u) return;
  CKvDetailValues& d = m_dialog->GetDetailValues();
  if (u->GetChipMajorRevId(&m_chipId) == ERR_SUCCESS) d[DETAIL_CHIP_ID] = Fmt(L"%04X", m_chipId);
  if (u->GetRomRevId(&m_romRevision) == ERR_SUCCESS) d[DETAIL_ROM_REVISION] = Fmt(L"0x%X", m_romRevision);
  // The other layouts need just the chip id and ROM revision for the log, so the remaining queries
  // are spared.
  if (!m_dialog->IsAdvanced()) return;
  if (u->GetExternalRamSize(&m_externalRam) == ERR_SUCCESS) d[DETAIL_EXTERNAL_RAM] = Fmt(L"%d(MB)", m_externalRam);
  if (u->GetVirtualRamSize(&m_virtualRam) == ERR_SUCCESS) d[DETAIL_VIRTUAL_RAM] = Fmt(L"%d(MB)", m_virtualRam);
  u16 length = 0;
  // The size must be known before the array is made, because the array is created at that length.
  // A reply read as 0x1000 means 16 bytes. If either serial query fails, the detail text stays
  // untouched.
  if (u->GetChipSerialNumberSize(&length) != ERR_SUCCESS) return;
  // The byte count is the first byte of the device's two-byte reply.
  CKvByteArray bytes(length >> 8, "CKvByteArray");
  if (u->GetChipSerialNumber(&bytes) != ERR_SUCCESS) return;
  m_serialNumber.Empty();
  for (unsigned i = 0; i < bytes.GetCount(); ++i) {
    u8 b = 0;
    bytes.GetAt(i, &b);
    // Two digits per byte keep leading zeros, so the bytes 0A 1F read 0A1F and not A1F.
    m_serialNumber += Fmt(L"%02X", b);
  }
  d[DETAIL_SERIAL_NUMBER] = m_serialNumber;
}

// Puts what Read found into the five rows. Outside the hostlink and updater mass storage modes the
// rows are blanked and their labels greyed instead.
void CKvDeviceInfoPane::Show() {
  CKvUpdater* u = m_dialog->GetUpdater();
  if (!u || !(u->IsHostlinkMsc() || u->IsUpdaterMsc())) {
    for (int i = 0; i < kDevicePaneRows; ++i) {
      SetCtrlText(m_dialog, kDeviceRows[i].value, L"");
      EnableCtrl(m_dialog, kDeviceRows[i].label, FALSE);
    }
    return;
  }
  // Same order as the first rows of kDeviceRows. The value serves only as a presence flag, which
  // is why the serial number contributes 1 or 0 rather than a number.
  const struct {
    u32 value;
    CString text;
  } shown[] = {{m_chipId, Fmt(L"%04X", m_chipId)},
               {m_romRevision, Fmt(L"0x%X", m_romRevision)},
               {m_externalRam, Fmt(L"%d(MB)", m_externalRam)},
               {m_virtualRam, Fmt(L"%d(MB)", m_virtualRam)},
               {m_serialNumber.IsEmpty() ? 0u : 1u, m_serialNumber}};
  for (int i = 0; i < kDevicePaneRows; ++i) {
    // Zero stands for a value that was not obtained. The row is then left as it is, normally blank
    // from ClearDeviceDetails.
    if (!shown[i].value) continue;
    SetCtrlText(m_dialog, kDeviceRows[i].value, shown[i].text);
    EnableCtrl(m_dialog, kDeviceRows[i].label, TRUE);
  }
}

CKvMediaInfoPane::CKvMediaInfoPane(CKvUpdaterDlg* dialog, CKvResource* resource)
    : m_dialog(dialog),
      m_resource(resource),
      m_chipSelects(0),
      m_capacity(0),
      m_pageSize(0),
      m_makerId(0),
      m_nandId(0),
      m_cellLevels(0) {}

// Byte 7 is the most significant. The id 0xECD3519558000000 reads ec.d3.5195580: the last shown
// byte is 00 and prints as one digit, and bytes 1 and 0 are left out.
CString CKvMediaInfoPane::NandIdText(u64 id) {
  auto b = [id](int i) { return static_cast<unsigned>((id >> (8 * i)) & 0xFF); };
  return Fmt(L"%x.%x.%x%x%x%x", b(7), b(6), b(5), b(4), b(3), b(2));
}

// The two bits are bits 2 and 3 of the id's byte 5. A byte of 0x51 has them clear and gives SLC;
// 0x14 has the value 1 there and gives MLC<2>. The values 2 and 3 give MLC<4> and MLC<6>.
CString CKvMediaInfoPane::CellTypeText(u64 id) {
  unsigned levels = static_cast<unsigned>((id >> 42) & 3);
  return levels == 0 ? CString(L"SLC") : Fmt(L"MLC<%d>", 2 * levels);
}

CString CKvMediaInfoPane::ManufacturerName(u8 code) {
  const struct {
    u8 code;
    const wchar_t* name;
  } makers[] = {{0x07, L"Renesas"}, {0x20, L"ST Micro"}, {0x2C, L"Micron"}, {0x45, L"Sandisk"},
                {0x89, L"Intel"},   {0x98, L"Toshiba"},  {0xAD, L"Hynix"},  {0xEC, L"Samsung"}};
  for (const auto& m : makers) {
    if (m.code == code) return m.name;
  }
  return L"Unknown";
}

void CKvMediaInfoPane::SetManufacturerName(u8 code) { m_manufacturer = ManufacturerName(code); }

// Queries run in a fixed order and the first failure ends the read. The members of later facts
// keep their zero or empty start values, which Show takes as absent, so a partial read can still
// be displayed.
ErrorCode CKvMediaInfoPane::Read() {
  CKvUpdater* u = m_dialog->GetUpdater();
  if (!u) return ERR_DEVICE_NOT_INITIALIZED;
  CKvDetailValues& d = m_dialog->GetDetailValues();
  ErrorCode r = u->GetMediaChipSelects(&m_chipSelects);
  if (r != ERR_SUCCESS) return r;
  m_chipSelectsText = Fmt(L"%d", m_chipSelects);
  r = u->GetMediaMakerId(&m_makerId);
  d[DETAIL_CHIP_SELECTS] = m_chipSelectsText;
  if (r != ERR_SUCCESS) return r;
  m_nandId = 0;
  // Only the low byte of the maker id is looked up; the higher bytes are ignored.
  SetManufacturerName(static_cast<u8>(m_makerId & 0xFF));
  d[DETAIL_MANUFACTURER] = m_manufacturer;
  r = u->GetMediaNandId(&m_nandId);
  m_nandIdText = NandIdText(m_nandId);
  d[DETAIL_NAND_ID] = m_nandIdText;
  m_cellLevels = static_cast<u16>((m_nandId >> 42) & 3);
  m_cellTypeText = CellTypeText(m_nandId);
  d[DETAIL_CELL_TYPE] = m_cellTypeText;
  if (r != ERR_SUCCESS) return r;
  r = u->GetMediaCapacity(&m_capacity);
  d[DETAIL_MEDIA_CAPACITY] = Fmt(L"%I64d(MB)", static_cast<long long>(m_capacity >> 20));
  if (r != ERR_SUCCESS) return r;
  r = u->GetMediaPageSize(&m_pageSize);
  d[DETAIL_PAGE_SIZE] = Fmt(L"%d", m_pageSize);
  return r;
}

// Fills and enables the rows whose fact is present and skips the others without clearing them. It
// therefore relies on ClearDeviceDetails having blanked the group beforehand.
void CKvMediaInfoPane::Show() {
  const CString capacity = Fmt(L"%I64d(MB)", static_cast<long long>(m_capacity >> 20));
  const CString pageSize = Fmt(L"%d", m_pageSize);
  const struct {
    bool present;
    int label;
    UINT labelString;  // 0: the fixed "NAND ID:"
    int value;
    // Refers to the pane's members and to the two local strings above instead of copying them; all
    // of them outlive the loop.
    const CString& text;
  } rows[] = {
      {!m_chipSelectsText.IsEmpty(), IDC_CHIP_SELECTS_LABEL, 1160, IDC_CHIP_SELECTS_VALUE, m_chipSelectsText},
      {!m_manufacturer.IsEmpty(), IDC_MANUFACTURER_LABEL, 1158, IDC_MANUFACTURER_VALUE, m_manufacturer},
      {!m_cellTypeText.IsEmpty(), IDC_CELL_TYPE_LABEL, 1159, IDC_CELL_TYPE_VALUE, m_cellTypeText},
      {!m_nandIdText.IsEmpty(), IDC_NAND_ID_LABEL, 0, IDC_NAND_ID_VALUE, m_nandIdText},
      {m_capacity != 0, IDC_CAPACITY_LABEL, 1146, IDC_CAPACITY_VALUE, capacity},
      {m_pageSize != 0, IDC_PAGE_SIZE_LABEL, 1145, IDC_PAGE_SIZE_VALUE, pageSize},
  };
  for (const auto& r : rows) {
    if (!r.present) continue;
    CString label = L"NAND ID:";
    if (r.labelString && m_resource) m_resource->GetString(r.labelString, label, FALSE);
    SetCtrlText(m_dialog, r.label, label);
    EnableCtrl(m_dialog, r.label, TRUE);
    EnableCtrl(m_dialog, r.value, TRUE);
    SetCtrlText(m_dialog, r.value, r.text);
    // Undoes the hiding by ClearDeviceDetails, so that only the labels of facts that were read
    // become visible.
    ShowCtrl(m_dialog, r.label, TRUE);
  }
}

// ---------------------------------------------------------------- dialog

void CKvUpdaterDlg::InitDetailItems() { m_detailValues.Clear(); }

// Resets the controls only. The detail texts stay as they are, and InitDetailItems is what empties
// those.
void CKvUpdaterDlg::ClearDeviceDetails() {
  if (!m_advanced) return;
  for (const Row& r : kDeviceRows) {
    SetCtrlText(this, r.value, L"");
    EnableCtrl(this, r.label, FALSE);
  }
  for (const Row& r : kMediaRows) {
    SetCtrlText(this, r.value, L"");
    EnableCtrl(this, r.label, FALSE);
    // The media type applies to every kind of media, so its label stays visible. The other labels
    // describe NAND and come back through CKvMediaInfoPane::Show.
    if (r.label != IDC_MEDIA_TYPE_LABEL) ShowCtrl(this, r.label, FALSE);
  }
  for (const Row& r : kDataRows) {
    SetCtrlText(this, r.value, L"");
    if (r.label) EnableCtrl(this, r.label, FALSE);
  }
}

// Reads in every layout, since the log needs the values, but displays in the advanced one only.
// The pane lives for this one call, so no value from an earlier player can linger in it.
void CKvUpdaterDlg::RefreshDeviceDetails() {
  CKvDeviceInfoPane pane(this);
  pane.Read();
  if (!m_advanced) return;
  pane.Show();
  if (!::IsWindowEnabled(::GetDlgItem(m_hWnd, IDC_DEVICE_MODE_LABEL))) EnableCtrl(this, IDC_DEVICE_MODE_LABEL, TRUE);
  static_cast<CKvProgress*>(this)->ShowDeviceMode();
}

void CKvUpdaterDlg::ShowDeviceMode() {
  if (!m_advanced || !m_updater) return;
  // A zero timeout only polls the event. Once quitting has begun, neither the player is queried
  // nor a control changed.
  if (m_quitEvent && m_quitEvent != INVALID_HANDLE_VALUE && WaitForSingleObject(m_quitEvent, 0) == WAIT_OBJECT_0) {
    return;
  }
  if (m_updater->IsHostlinkMsc() || m_updater->IsUpdaterMsc()) {
    EnableCtrl(this, IDC_PROTOCOL_VERSION_LABEL, TRUE);
    u8 major = 0, minor = 0;
    m_updater->GetProtocolMajor(&major);
    m_updater->GetProtocolMinor(&minor);
    SetCtrlText(this, IDC_PROTOCOL_VERSION_VALUE, Fmt(L"%d.%d", major, minor));
    Log(Fmt(L"Protocol version: %d.%d", major, minor));
  } else {
    SetCtrlText(this, IDC_PROTOCOL_VERSION_VALUE, L"");
    EnableCtrl(this, IDC_PROTOCOL_VERSION_LABEL, FALSE);
  }
  SetCtrlText(this, IDC_DEVICE_MODE_VALUE, L"");
  EnableCtrl(this, IDC_DEVICE_MODE_LABEL, TRUE);
  const wchar_t* name = L"";
  // The first test that holds names the mode, so the order decides: a player that answered both
  // the limited and the hostlink test would show LIM.
  if (m_updater->IsMtp()) {
    name = L"MTP";
  } else if (m_updater->IsRecoveryClass()) {
    name = L"RCV";
  } else if (m_updater->IsHid()) {
    name = L"HID";
  } else if (m_updater->IsLimitedMsc()) {
    name = L"LIM";
  } else if (m_updater->IsHostlinkMsc()) {
    name = L"MSC";
  } else if (m_updater->IsUpdaterMsc()) {
    name = L"UPD";
  }
  SetCtrlText(this, IDC_DEVICE_MODE_VALUE, name);
  // No test held: the label is greyed again and the stored detail text becomes empty, replacing
  // the mode of an earlier player.
  if (!*name) EnableCtrl(this, IDC_DEVICE_MODE_LABEL, FALSE);
  m_detailValues[DETAIL_DEVICE_MODE] = name;
}

// Shows the media type and, for NAND alone, the detailed pane. It should run before
// ShowDataAreaDetails, which uses the m_largeMedia set here.
void CKvUpdaterDlg::ShowMediaDetails() {
  if (!m_advanced || !m_updater) return;
  u32 type = 0;
  // Without mass storage the query answers without a type: shown as a
  // failed one.
  if (!IsMassStorage(m_updater) || m_updater->GetMediaType(&type) != ERR_SUCCESS) {
    EnableCtrl(this, IDC_MEDIA_TYPE_LABEL, FALSE);
    SetCtrlText(this, IDC_MEDIA_TYPE_VALUE, L"");
    return;
  }
  // The bound keeps an unlisted type from reading past the table: 2 gives HDD, 7 gives Unknown.
  const wchar_t* name = type < 5 ? kMediaTypes[type] : L"Unknown";
  if (type == 0) {
    CKvMediaInfoPane pane(this, KvGetApp() ? KvGetApp()->GetResource() : nullptr);
    pane.Read();
    pane.Show();
    // Strictly more than 256 MiB, so exactly 0x10000000 bytes is not large. Other media types
    // leave the flag at its earlier value.
    m_largeMedia = pane.GetCapacity() > 0x10000000ull;
  }
  EnableCtrl(this, IDC_MEDIA_TYPE_LABEL, TRUE);
  SetCtrlText(this, IDC_MEDIA_TYPE_VALUE, name);
  m_detailValues[DETAIL_MEDIA_TYPE] = name;
}

// Collects the data drive's size, file system and sectors, and in the advanced layout rebuilds the
// file system choice from them. In MTP, recovery and HID modes it returns with everything
// unchanged.
void CKvUpdaterDlg::ShowDataAreaDetails() {
  if (!m_updater || m_updater->IsMtp() || m_updater->IsRecoveryClass() || m_updater->IsHid()) return;
  // The buffers and counts start out zeroed because the query's result is not looked at: an empty
  // drive text is what signals that there is no drive.
  wchar_t drive[4] = {};
  wchar_t fsName[16] = {};
  u32 sectorCount = 0;
  u16 sectorSize = 0;
  m_updater->GetDataDriveVolumeInfo(0, drive, fsName, 16, &sectorCount, &sectorSize);
  u64 total = 0, free = 0;
  if (drive[0]) {
    DiskSpace(CString(drive) + L"\\", &total, &free);
  } else {
    fsName[0] = 0;  // no drive: no volume of its own to name
  }
  if (m_advanced) {
    CKvConfigInfo* config = m_updater->GetConfigInfo();
    const u8 configured = config ? config->GetFileSystemType() : static_cast<u8>(FS_DEFAULT);
    FileSystemChoices c = ChooseFileSystems(free, total, m_largeMedia, sectorSize, sectorCount, configured);
    // Writes a corrected type back, so that the configuration and the combo's selection agree.
    // FAT32 configured for a small area is stored as FAT, for example.
    if (config && c.type != configured) config->SetFileSystemType(c.type);
    m_fileSystemCombo.ResetContent();
    const struct {
      bool offered;
      CString name;
    } entries[] = {{true, KvGetString(1156, L"Default")}, {c.fat, L"FAT"}, {c.fat32, L"FAT32"}};
    // The counter is table index, item data and file system type at once, so the entries must stay
    // in the order of the FS_ values.
    for (int data = 0; data < 3; ++data) {
      if (!entries[data].offered) continue;
      // The position comes from AddString because it can differ from the type: when FAT is not
      // offered, FAT32 has data 2 but may sit at position 1.
      int at = m_fileSystemCombo.AddString(entries[data].name);
      m_fileSystemCombo.SetItemData(at, static_cast<DWORD_PTR>(data));
      if (data == c.type) m_fileSystemCombo.SetCurSel(at);
    }
    for (int id : {IDC_FREE_SPACE_LABEL, IDC_DATA_FS_LABEL, IDC_SECTOR_SIZE_LABEL, IDC_SECTOR_COUNT_LABEL}) {
      EnableCtrl(this, id, TRUE);
    }
    SetCtrlText(this, IDC_DATA_DRIVE_LABEL, drive);
  }
  // ShowResults builds its volume root from this text after the update, so it has to be stored in
  // every layout.
  m_detailValues[DETAIL_DATA_DRIVE] = drive;
  ShowDataAreaValues(this, fsName, total, free, sectorSize, Fmt(L"0x%X", sectorCount));
}

// Shows the player's version beside the one the update would bring. If the player gives no answer,
// the firmware's own version still fills the second field; only when that fails too is an error
// reported and returned.
ErrorCode CKvUpdaterDlg::ShowVersions() {
  if (!m_updater) return ERR_DEVICE_NOT_INITIALIZED;
  CKvVersionInfo current("CKvVersionInfo");
  CKvVersionInfo upgrade("CKvVersionInfo");
  ErrorCode r = m_updater->GetDeviceVersions(&current, &upgrade);
  // Limited mode takes this path even after a successful query. Only upgrade is fetched again, and
  // success here replaces the earlier failure code.
  if (r != ERR_SUCCESS || m_updater->IsLimitedMsc()) {
    r = m_updater->GetMainFirmwareVersion(&upgrade);
    if (r != ERR_SUCCESS) {
      if (CKvUpdaterApp* app = KvGetApp()) app->ReportError(r, this, FALSE);
      return r;
    }
  }
  CKvConfigInfo* config = m_updater->GetConfigInfo();
  CCustomSupport custom;
  const bool letters = config && config->IsCustomSupport();
  SetCtrlText(this, IDC_CURRENT_VERSION, letters ? custom.FormatVersion(&current) : CString(current.ToString()));
  SetCtrlText(this, IDC_UPGRADE_VERSION, letters ? custom.FormatVersion(&upgrade) : CString(upgrade.ToString()));
  if (CKvUpdaterApp* app = KvGetApp()) app->PumpPendingMessages();
  return ERR_SUCCESS;
}

void CKvUpdaterDlg::OnShowDetails() {
  if (m_minimal || !m_updater) return;
  // The gate is 1 while a search is pending or running, and that search
  // owns the device. Holding it meanwhile keeps a device change from
  // starting one under the probe.
  if (InterlockedCompareExchange(&m_deviceChangeGate, 1, 0) != 0) return;
  m_showingDetails = TRUE;
  m_changeDuringDetails = FALSE;
  EnableCtrl(this, IDC_SHOW_DETAILS, FALSE);
  CKvUpdaterApp* app = KvGetApp();
  auto report = [this, app](ErrorCode code) {
    if (app) app->ReportError(code == ERR_NOT_CONNECTED ? ERR_NOT_CONNECTED_VERSIONS : code, this, FALSE);
  };
  CKvConfigInfo* config = m_updater->GetConfigInfo();
  CKvVersionInfoPtrArray* current = nullptr;
  CKvVersionInfoPtrArray* upgrade = nullptr;
  ErrorCode probe = m_updater->ProbeMscDevice(SEARCH_ANY);
  m_updater->DetachDrives();
  bool fetched = false;
  if (probe != ERR_SUCCESS && probe != ERR_MEDIA_NOT_INITIALIZED) {
    report(probe);
  } else if (!m_updater->IsLimitedMsc() || (config && config->IsCustomSupport())) {
    fetched = m_updater->GetVersionArrays(&current, &upgrade) == ERR_SUCCESS;
    if (!fetched) {
      // Whatever a failed fetch left is no answer.
      delete current;
      delete upgrade;
      current = upgrade = nullptr;
    }
  }
  if (!fetched) {
    CKvVersionInfo main("CKvVersionInfo");
    ErrorCode r = m_updater->GetFirmwareVersions(&main, &upgrade);
    if (r != ERR_SUCCESS) report(r);
  }
  m_updater->CloseDevices();
  {
    CKvFwVersionDlg dlg(current, upgrade, config, nullptr);
    dlg.DoModal();
  }
  delete current;
  delete upgrade;
  EnableCtrl(this, IDC_SHOW_DETAILS, TRUE);
  m_showingDetails = FALSE;
  InterlockedDecrement(&m_deviceChangeGate);
  if (m_changeDuringDetails) {
    m_changeDuringDetails = FALSE;
    OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
  }
}

// Refreshes the data area's values after an update by asking Windows about the volume, not the
// player, and then greys the groups in the advanced layout.
void CKvUpdaterDlg::ShowResults() {
  const CString drive = m_detailValues[DETAIL_DATA_DRIVE];
  // Without a known drive there is no volume to ask: an empty root would
  // be the current drive's.
  if (!drive.IsEmpty()) {
    const CString root = drive + L"\\";
    wchar_t fsName[16] = {};
    if (!::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fsName, 16)) fsName[0] = 0;
    u64 total = 0, free = 0;
    DiskSpace(root, &total, &free);
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (::GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
      // Widened before multiplying: 1,000,000 clusters of 64 sectors give 0x3d09000, but
      // 134,217,728 such clusters would wrap to 0 in 32 bits.
      const u64 sectors = static_cast<u64>(totalClusters) * sectorsPerCluster;
      ShowDataAreaValues(this, fsName, total, free, bytesPerSector,
                         Fmt(L"0x%I64x", static_cast<unsigned long long>(sectors)));
      DumpDetails(FALSE);
    }
  }
  // The player has been reset: what the groups show is history.
  if (!m_advanced) return;
  for (const Row* rows : {kDeviceRows, kMediaRows}) {
    // Both tables have seven rows. The list holds plain pointers, so their lengths are lost and
    // this count has to follow any change to either table.
    for (int i = 0; i < 7; ++i) {
      EnableCtrl(this, rows[i].label, FALSE);
      EnableCtrl(this, rows[i].value, FALSE);
    }
  }
  for (const Row& r : kDataRows) {
    if (r.label) EnableCtrl(this, r.label, FALSE);
    EnableCtrl(this, r.value, FALSE);
  }
}

// Writes the stored texts to the log, and does nothing unless the command line turned logging on.
// Without full, as ShowResults calls it, only the data area's lines are written.
void CKvUpdaterDlg::DumpDetails(BOOL full) {
  CKvUpdaterApp* app = KvGetApp();
  CKvCmdLineProcessor* cmd = app ? app->GetCmdLine() : nullptr;
  if (!cmd || !cmd->m_log) return;
  const CKvDetailValues& d = m_detailValues;
  auto line = [this](const wchar_t* format, const CString& a, const CString& b) {
    Log(Fmt(format, static_cast<const wchar_t*>(a), static_cast<const wchar_t*>(b)));
  };
  Log(L"Dumping Updater/Device details.");
  if (full) {
    const struct {
      const wchar_t* format;
      UINT label;  // 0: the fixed "NAND ID:"
      int item;
    } rows[] = {{L" %s%s", 1130, DETAIL_PROGRAM_VERSION}, {L" %s %s", 1133, DETAIL_SDK_VERSION},
                {L" %s%s", 1135, DETAIL_BOUND_RESOURCES}, {L" %s%s", 1137, DETAIL_CHIP_ID},
                {L" %s%s", 1138, DETAIL_ROM_REVISION},    {L" %s%s", 1139, DETAIL_EXTERNAL_RAM},
                {L" %s%s", 1140, DETAIL_VIRTUAL_RAM},     {L" %s  %s", 1147, DETAIL_SERIAL_NUMBER},
                {L" %s%s", 1141, DETAIL_DEVICE_MODE},     {L" %s  %s", 1143, DETAIL_MEDIA_TYPE},
                {L" %s  %s", 1160, DETAIL_CHIP_SELECTS},  {L" %s  %s", 1158, DETAIL_MANUFACTURER},
                {L" %s  %s", 1159, DETAIL_CELL_TYPE},     {L" %s  %s", 0, DETAIL_NAND_ID},
                {L" %s  %s", 1146, DETAIL_MEDIA_CAPACITY}, {L" %s  %s", 1145, DETAIL_PAGE_SIZE}};
    for (const auto& r : rows) {
      line(r.format, r.label ? KvGetString(r.label) : CString(L"NAND ID:"), d[r.item]);
      // The USB ids have no label string in the table, so they get a fixed text right after the
      // SDK version.
      if (r.item == DETAIL_SDK_VERSION) Log(Fmt(L" USB VID_PID:  %s", static_cast<const wchar_t*>(d[DETAIL_USB_IDS])));
    }
    auto yesNo = [](bool yes) { return CString(yes ? L": Yes" : L": No"); };
    CString option;
    // The minimal layout reports the configured default instead of a check box; without a
    // configuration the 0 stays and the line says No.
    if (m_minimal) {
      int formatDefault = 0;
      CKvConfigInfo* config = m_updater ? m_updater->GetConfigInfo() : nullptr;
      if (config) config->GetFormatDataAreaDefault(&formatDefault);
      option = KvGetString(3145) + yesNo(formatDefault != 0);
    } else {
      // The box's own caption serves as the label, so the log carries the same wording as the
      // screen.
      m_formatDataArea.GetWindowText(option);
      option += yesNo(m_formatDataArea.GetCheck() == BST_CHECKED);
    }
    Log(L" " + option);
    if (m_advanced) {
      m_fullMediaErase.GetWindowText(option);
      Log(L" " + option + yesNo(m_fullMediaErase.GetCheck() == BST_CHECKED));
      if (m_languageCombo.IsWindowEnabled()) {
        CString language;
        int sel = m_languageCombo.GetCurSel();
        // With nothing selected there is no text to fetch, and the language is logged as empty.
        if (sel != CB_ERR) m_languageCombo.GetLBText(sel, language);
        Log(L" " + KvGetString(1154) + L": " + language);
      }
    }
  }
  // The drive text takes the label's place on this line, with the capacity as its value.
  line(L" %s  %s", d[DETAIL_DATA_DRIVE], d[DETAIL_DATA_CAPACITY]);
  const struct {
    UINT label;
    int item;
  } always[] = {{1152, DETAIL_FREE_SPACE}, {1149, DETAIL_FILE_SYSTEM}, {1151, DETAIL_SECTOR_SIZE},
                {1150, DETAIL_SECTOR_COUNT}};
  for (const auto& r : always) line(L" %s  %s", KvGetString(r.label), d[r.item]);
}
