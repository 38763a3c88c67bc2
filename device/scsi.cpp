/*
 * Carries out SCSI exchanges for command objects and looks after their buffers, sense data and
 * failure reports. The sector, media and protocol methods build a command on the stack, check that
 * it was constructed and give it to SendDdiCommand. That method borrows a reply array, calls
 * SendCommand and lets the command process what came back. Each Take call needs its matching Give
 * call, because with holding on the buffers are lent rather than allocated anew.
 */
#include "scsi.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "updater.h"
#include "vendor_commands.h"

namespace {

// Fixed-format sense data: the key at byte 2, the additional sense code and
// its qualifier at bytes 12 and 13.
enum : u8 { SENSE_KEY_VENDOR_SPECIFIC = 9 };

}  // namespace

CKvScsi::CKvScsi(CKvUpdater* owner, std::string name)
    : CKvBase(name),
      m_driveLetter(0),
      m_letterKnown(0),
      m_handle(INVALID_HANDLE_VALUE),
      m_senseData(nullptr),
      m_owner(owner),
      m_replyReceived(0),
      m_gatingProtocolMajor(0),
      m_protocolMajor(0),
      m_protocolMinor(0),
      m_holdBuffers(false),
      m_heldRequest(nullptr),
      m_heldRequestSize(0),
      m_heldRequestBusy(false),
      m_heldReply(nullptr),
      m_heldReplyBusy(false) {}

CKvScsi::~CKvScsi() {
  delete m_senseData;
  delete[] m_heldRequest;
  delete m_heldReply;
  // Null and INVALID_HANDLE_VALUE both count as not open.
  if (m_handle && m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
}

// A failure to build the command or to set its data returns before anything is sent.
ErrorCode CKvScsi::WriteSectors(CKvByteArray* data, u32 count, u32 start, u32 sectorSize) {
  CKvWrite command(start, count, sectorSize, "CKvWrite");
  if (command.GetLastError() != ERR_SUCCESS) return command.GetLastError();
  ErrorCode rc = command.SetData(data);
  if (rc != ERR_SUCCESS) return rc;
  return SendDdiCommand(&command);
}

// The reply first lands in the command object and is fetched from there, so out is not touched
// when the exchange fails.
ErrorCode CKvScsi::ReadSectors(CKvByteArray* out, u32 count, u32 start, u32 sectorSize) {
  CKvRead command(start, count, sectorSize, "CKvRead");
  if (command.GetLastError() != ERR_SUCCESS) return command.GetLastError();
  ErrorCode rc = SendDdiCommand(&command);
  if (rc != ERR_SUCCESS) return rc;
  return command.GetData(out);
}

// This method and the next two report success without doing anything; GetDriveLayout leaves the
// buffer as the caller passed it.
ErrorCode CKvScsi::SetDriveLayout(DISK_GEOMETRY* geometry, u32 hiddenSectors) {
  (void)geometry, (void)hiddenSectors;
  return ERR_SUCCESS;
}

ErrorCode CKvScsi::GetDriveLayout(void* buffer) {
  (void)buffer;
  return ERR_SUCCESS;
}

ErrorCode CKvScsi::FindDeviceByIndex(u16 index, bool updaterMode) {
  (void)index, (void)updaterMode;
  return ERR_SUCCESS;
}

// Switching off frees the kept buffers that are not lent out. The Give methods call it again with
// false to free one that was still out at that time.
void CKvScsi::HoldBuffers(bool hold) {
  m_holdBuffers = hold;
  if (hold) return;
  // A buffer still out is freed when it comes back.
  if (!m_heldRequestBusy) {
    delete[] m_heldRequest;
    m_heldRequest = nullptr;
    m_heldRequestSize = 0;
  }
  if (!m_heldReplyBusy) {
    delete m_heldReply;
    m_heldReply = nullptr;
  }
}

// Lends the kept buffer when holding is on and it is free, else allocates one, so a command sent
// during another gets its own. The contents are not cleared, unlike those of a reply.
u8* CKvScsi::TakeRequest(u32 size) {
  if (!m_holdBuffers || m_heldRequestBusy) return new (std::nothrow) u8[size ? size : 1];
  // The buffer grows but does not shrink: after a request of 4096 bytes, one of 512 gets the same
  // block.
  if (m_heldRequestSize < size) {
    delete[] m_heldRequest;
    m_heldRequest = new (std::nothrow) u8[size ? size : 1];
    // Size 0 after a failed allocation makes the next request try again instead of taking the null
    // pointer for a large enough buffer.
    m_heldRequestSize = m_heldRequest ? size : 0;
    if (!m_heldRequest) return nullptr;
  }
  m_heldRequestBusy = true;
  return m_heldRequest;
}

void CKvScsi::GiveRequest(u8* request) {
  // The kept buffer is recognised by its address; any other pointer came from new[] and is freed
  // below.
  if (request && request == m_heldRequest && m_heldRequestBusy) {
    m_heldRequestBusy = false;
    // Holding ended while the buffer was out, so it is freed now.
    if (!m_holdBuffers) HoldBuffers(false);
    return;
  }
  delete[] request;
}

namespace {

// A zeroed array of the size, or none when it cannot be had.
CKvByteArray* NewReply(u32 size) {
  CKvByteArray* reply = new (std::nothrow) CKvByteArray(size, "CKvByteArray");
  if (reply && reply->GetLastError() != ERR_SUCCESS) {
    delete reply;
    reply = nullptr;
  }
  return reply;
}

}  // namespace

CKvByteArray* CKvScsi::TakeReply(u32 size) {
  if (!m_holdBuffers || m_heldReplyBusy) return NewReply(size);
  // The size must match exactly, since ProcessResponse takes the array's count as the response
  // length; a larger array would lengthen the reply.
  if (!m_heldReply || m_heldReply->GetCount() != size) {
    delete m_heldReply;
    m_heldReply = NewReply(size);
    if (!m_heldReply) return nullptr;
  } else if (size) {
    // Clears the previous reply, whose bytes would otherwise show through where the device sends
    // fewer than expected.
    std::memset(m_heldReply->GetPtr(0), 0, size);
  }
  m_heldReplyBusy = true;
  return m_heldReply;
}

void CKvScsi::GiveReply(CKvByteArray* reply) {
  if (reply && reply == m_heldReply && m_heldReplyBusy) {
    m_heldReplyBusy = false;
    if (!m_holdBuffers) HoldBuffers(false);
    return;
  }
  delete reply;
}

ErrorCode CKvScsi::SendDdiCommand(CKvDdiApi* command) {
  command->PrepareCommand();
  u32 size = 0;
  command->GetResponseSize(&size);
  CKvByteArray* reply = TakeReply(size);
  if (!reply) return ERR_OUT_OF_MEMORY;
  // A command sent from the pump while this one waits puts back what it
  // found, so that a transport that cannot tell leaves this one whole.
  const u32 outer = m_replyReceived;
  // Starts at the full length, which stands unless the transport stores the real count during
  // SendCommand.
  m_replyReceived = size;
  ErrorCode rc = SendCommand(command->GetCommandBlock(), static_cast<u8>(command->GetCdbLength()),
                             command->IsWrite() != 0, reply, command->GetTimeout());
  // Capped at the array: a count of 600 for a 512-byte reply is passed on as 512.
  const u32 received = m_replyReceived < size ? m_replyReceived : size;
  m_replyReceived = outer;
  // A failed exchange or a write leaves the command's response and received length as they were.
  if (rc == ERR_SUCCESS && !command->IsWrite()) {
    command->SetReceivedLength(received);
    rc = command->ProcessResponse(reply);
  }
  // Returned after failures too. The array may be lent to the next command, so this one must have
  // copied what it needs, as the base ProcessResponse does.
  GiveReply(reply);
  return rc;
}

ErrorCode CKvScsi::GetMediaVolumeFlag(bool* out) {
  CKvGetLogicalMediaInfo command(MEDIA_INFO_VOLUME_FLAG, "CKvGetLogicalMediaInfo");
  if (command.GetLastError() != ERR_SUCCESS) return command.GetLastError();
  ErrorCode rc = SendDdiCommand(&command);
  if (rc != ERR_SUCCESS) return rc;
  return command.GetVolumeFlag(out);
}

// Major and minor are separate exchanges: a caller wanting both sends the same command twice.
ErrorCode CKvScsi::GetProtocolVersionMajor(u8* out) {
  CKvGetProtocolVersion command("CKvGetProtocolVersion");
  if (command.GetLastError() != ERR_SUCCESS) return command.GetLastError();
  ErrorCode rc = SendDdiCommand(&command);
  if (rc != ERR_SUCCESS) return rc;
  return command.GetMajor(out);
}

ErrorCode CKvScsi::GetProtocolVersionMinor(u8* out) {
  CKvGetProtocolVersion command("CKvGetProtocolVersion");
  if (command.GetLastError() != ERR_SUCCESS) return command.GetLastError();
  ErrorCode rc = SendDdiCommand(&command);
  if (rc != ERR_SUCCESS) return rc;
  return command.GetMinor(out);
}

// Replaces the previous sense data. When memory runs short none is kept, and GetSenseText then
// returns an empty string.
void CKvScsi::SetSenseData(const u8* bytes, u8 length) {
  delete m_senseData;
  m_senseData = new (std::nothrow) CKvByteArray(length, "CKvByteArray");
  if (!m_senseData) return;
  if (m_senseData->GetLastError() != ERR_SUCCESS) {
    delete m_senseData;
    m_senseData = nullptr;
    return;
  }
  m_senseData->WriteBytes(bytes, length, 0);
}

std::wstring CKvScsi::GetSenseText() {
  if (!m_senseData) return std::wstring();
  // The whole byte, flag bits included: 0x29 is not vendor specific.
  u8 key = 0;
  m_senseData->GetAt(2, &key);
  if (key != SENSE_KEY_VENDOR_SPECIFIC) return m_senseData->ToString();
  // Too short to hold the code: looked up as 0.
  u16 code = 0;
  // Big-endian: byte 12 = 0x04 and byte 13 = 0x81 give the code 0x0481.
  m_senseData->ReadBE16(&code, 12);
  CKvBaseToResource* resource = m_owner ? m_owner->m_resource : nullptr;
  // Before the resource service exists there is no text to look up.
  if (!resource) return m_senseData->ToString();
  std::wstring text;
  // A code without a defined text gets the raw sense bytes on a second line.
  if (resource->GetSenseText(code, &text, FALSE) == ERR_UNDEFINED_SENSE) text += L"\n" + m_senseData->ToString();
  return text;
}

// The two error members are set only while SaveStatus looks at this object, then cleared again.
// Callers have to use the returned code, as the object itself shows no error afterwards.
ErrorCode CKvScsi::ReportFailure(ErrorCode code, DWORD systemError) {
  m_lastError = code;
  m_systemError = static_cast<int>(systemError);
  if (m_owner && m_owner->m_error) m_owner->m_error->SaveStatus(this);
  m_lastError = 0;
  m_systemError = 0;
  return code;
}

ErrorCode CKvScsi::ReportSense(const u8* sense, u8 length, DWORD systemError) {
  m_lastError = ERR_SCSI_SEND;
  m_systemError = static_cast<int>(systemError);
  // Must precede GetSenseText, which reads the stored bytes and not the parameter.
  SetSenseData(sense, length);
  if (m_owner && m_owner->m_error) m_owner->m_error->SaveStatusWithText(this, GetSenseText());
  m_lastError = 0;
  m_systemError = 0;
  return ERR_SCSI_SEND;
}

// Null without an owner or while the owner has no logger, so callers need to test it.
CKvBaseToLogger* CKvScsi::Logger() { return m_owner ? m_owner->m_logger : nullptr; }

namespace {

// Changes only A to Z, independent of the locale; other bytes, such as padding, pass through.
u8 LowerAscii(u8 c) { return c >= 'A' && c <= 'Z' ? static_cast<u8>(c - 'A' + 'a') : c; }

// Compares only as many bytes as expected has: "abc" matches a field holding "ABC Player", and an
// empty string matches anything. Text longer than the available bytes fails before any is read.
bool FieldMatches(const u8* field, size_t available, const std::string& expected) {
  if (expected.size() > available) return false;
  for (size_t i = 0; i < expected.size(); ++i)
    if (LowerAscii(field[i]) != LowerAscii(static_cast<u8>(expected[i]))) return false;
  return true;
}

}  // namespace

// The inquiry must hold KVRX_INQUIRY_LENGTH bytes. Vendor and product are normally compared from
// their fixed offsets, ignoring case. With customSupport the product, without trailing spaces, may
// start anywhere from byte 16 on but must match in case; a product of spaces alone becomes empty
// and matches.
bool CKvScsi::IsMatchingIdentity(const u8* inquiry, const std::string& vendor, const std::string& product,
                                 bool customSupport) {
  const size_t vendorAt = 8, productAt = 16;
  if (!FieldMatches(inquiry + vendorAt, KVRX_INQUIRY_LENGTH - vendorAt, vendor)) return false;
  if (!customSupport) return FieldMatches(inquiry + productAt, KVRX_INQUIRY_LENGTH - productAt, product);
  // A byte search bounded by the data: the bytes hold no terminator.
  std::string wanted = product.substr(0, product.find_last_not_of(' ') + 1);
  const u8* begin = inquiry + productAt;
  const u8* end = inquiry + KVRX_INQUIRY_LENGTH;
  return wanted.empty() || std::search(begin, end, wanted.begin(), wanted.end(),
                                       [](u8 a, char b) { return a == static_cast<u8>(b); }) != end;
}
