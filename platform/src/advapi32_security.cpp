// Access tokens, SIDs, DACLs and the access check, as far as a program asks
// whether its user may act as an administrator. SIDs and ACLs keep the
// byte layout Windows gives them, so code that builds them by hand works
// alike on both targets.
#include <windows.h>

#include <cstring>
#include <vector>

#include "kernel32_handles.h"
#include "machine.h"

namespace kvwin {
namespace {

// Records only whether it may be used for impersonation. It holds no user or groups: those are
// asked of the machine at each access check, so a token opened earlier follows a later change of
// the administrator setting.
class Token : public KernelObject {
 public:
  explicit Token(bool impersonation) : impersonation(impersonation) {}
  bool impersonation;
};

// Revision 1, sub-authority count, 6-byte authority, 32-bit sub-authorities.
std::vector<BYTE> MakeSid(BYTE authority, std::vector<DWORD> subs) {
  // Eight header bytes and four for each sub-authority: the administrators group, with two of
  // them, takes 16 bytes.
  std::vector<BYTE> sid(8 + 4 * subs.size(), 0);
  sid[0] = 1;
  sid[1] = static_cast<BYTE>(subs.size());
  // The authority is a six-byte big-endian number in bytes 2 to 7, so a small value sits in the
  // last of them.
  sid[7] = authority;
  for (size_t i = 0; i < subs.size(); ++i) std::memcpy(&sid[8 + 4 * i], &subs[i], 4);
  return sid;
}

// Looks at the first two bytes only. Fifteen is the most sub-authorities a SID may have, which
// also bounds the length computed from the count.
bool SidValid(const void* sid) { return sid && static_cast<const BYTE*>(sid)[0] == 1 && static_cast<const BYTE*>(sid)[1] <= 15; }

// Reads the count without any test, so the pointer must be a valid SID already. A count of 2 gives
// 8 + 4 * 2 = 16.
DWORD SidLength(const void* sid) { return 8 + 4u * static_cast<const BYTE*>(sid)[1]; }

// Everyone and Users are always present; Administrators joins them only while the machine says the
// user is one. AccessCheck compares these byte for byte with the SIDs in the DACL.
std::vector<std::vector<BYTE>> TokenGroups() {
  std::vector<std::vector<BYTE>> groups = {MakeSid(1, {SECURITY_WORLD_RID}),
                                           MakeSid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS})};
  if (kvsim::Machine::Get().IsUserAdmin())
    groups.push_back(MakeSid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}));
  return groups;
}

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL Fail(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

// The pseudo handle -1, as on Windows. It is compared directly and never looked up in the handle
// table.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

}  // namespace
}  // namespace kvwin

HANDLE GetCurrentProcess(void) { return kvwin::kCurrentProcess; }

BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, PHANDLE token) {
  (void)thread, (void)access, (void)openAsSelf;
  // Both ways out fail. ERROR_NO_TOKEN is the answer on which programs usually go on to
  // OpenProcessToken.
  if (!token) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  // No thread of the host's programs impersonates anyone.
  return kvwin::Fail(ERROR_NO_TOKEN);
}

BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  (void)access;
  // Only the calling process can be opened. The token made below is a primary one, which
  // AccessCheck refuses until DuplicateToken has made an impersonation token from it.
  if (!token || process != kvwin::kCurrentProcess) return kvwin::Fail(ERROR_INVALID_HANDLE);
  *token = kvwin::NewHandle(std::make_shared<kvwin::Token>(false));
  return TRUE;
}

BOOL DuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL level, PHANDLE duplicate) {
  (void)level;
  // The source serves only as proof of a valid token. The duplicate is a new object with its own
  // handle, and both have to be closed.
  if (!duplicate || !kvwin::Lookup<kvwin::Token>(token)) return kvwin::Fail(ERROR_INVALID_HANDLE);
  *duplicate = kvwin::NewHandle(std::make_shared<kvwin::Token>(true));
  return TRUE;
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1, DWORD sub2,
                              DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid) {
  // Eight is the number of sub-authority parameters, so a larger count would read past the array
  // below.
  if (!authority || !sid || count > 8) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  // Comes from LocalAlloc because FreeSid gives it back through LocalFree; the two have to stay a
  // pair.
  BYTE* out = static_cast<BYTE*>(LocalAlloc(LPTR, 8 + 4u * count));
  if (!out) return kvwin::Fail(ERROR_NOT_ENOUGH_MEMORY);
  out[0] = 1;
  out[1] = count;
  std::memcpy(out + 2, authority->Value, 6);
  // Copies the first count values; the remaining arguments are ignored.
  std::memcpy(out + 8, subs, 4u * count);
  *sid = out;
  return TRUE;
}

PVOID FreeSid(PSID sid) { return LocalFree(sid); }

DWORD GetLengthSid(PSID sid) { return kvwin::SidValid(sid) ? kvwin::SidLength(sid) : 0; }

BOOL IsValidSid(PSID sid) { return kvwin::SidValid(sid) ? TRUE : FALSE; }

BOOL EqualSid(PSID a, PSID b) {
  if (!kvwin::SidValid(a) || !kvwin::SidValid(b)) return kvwin::Fail(ERROR_INVALID_SID);
  DWORD n = kvwin::SidLength(a);
  // Lengths are compared first, so memcmp never runs past the shorter SID. Two valid but different
  // SIDs give FALSE without setting an error.
  return n == kvwin::SidLength(b) && std::memcmp(a, b, n) == 0;
}

BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision) {
  // The upper limit is there because AclSize is a 16-bit field.
  if (!acl || size < sizeof(ACL) || size > 0xFFFF || revision != ACL_REVISION) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  std::memset(acl, 0, sizeof(ACL));
  acl->AclRevision = static_cast<BYTE>(revision);
  // Rounded down to a multiple of four, so the list never claims more than the caller provided: 30
  // bytes become 28.
  acl->AclSize = static_cast<WORD>(size & ~3u);
  return TRUE;
}

namespace {
// The ACEs follow the header back to back; the first free byte.
BYTE* AclEnd(PACL acl) {
  BYTE* p = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  // Steps by the size stored in each entry, so AceCount and every AceSize must be right for the
  // result to lie inside the list.
  for (WORD i = 0; i < acl->AceCount; ++i) p += reinterpret_cast<ACE_HEADER*>(p)->AceSize;
  return p;
}
}  // namespace

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  if (!acl || acl->AclRevision != ACL_REVISION || revision != ACL_REVISION) return kvwin::Fail(ERROR_INVALID_ACL);
  if (!kvwin::SidValid(sid)) return kvwin::Fail(ERROR_INVALID_SID);
  BYTE* at = AclEnd(acl);
  // The SID starts where the SidStart field lies, so that field's own four bytes are not counted
  // twice. A 16-byte SID makes an entry of 8 + 16 = 24 bytes, and with the 8-byte header a list of
  // one needs 32.
  DWORD aceSize = static_cast<DWORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + kvwin::SidLength(sid);
  if (at + aceSize > reinterpret_cast<BYTE*>(acl) + acl->AclSize) return kvwin::Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  ACE_HEADER header{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(aceSize)};
  std::memcpy(at, &header, sizeof(header));
  std::memcpy(at + offsetof(ACCESS_ALLOWED_ACE, Mask), &mask, sizeof(mask));
  std::memcpy(at + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, kvwin::SidLength(sid));
  // Raised only after the entry is written. AclEnd relies on the count, so the next entry then
  // lands behind this one.
  ++acl->AceCount;
  return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (!descriptor || revision != SECURITY_DESCRIPTOR_REVISION) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  // Clearing leaves owner, group and DACL null. AccessCheck rejects the descriptor until owner and
  // group have been set.
  std::memset(descriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  (void)defaulted;
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return kvwin::Fail(ERROR_INVALID_SECURITY_DESCR);
  // Stores the pointer, not a copy: the list must stay alive and in place as long as the
  // descriptor is used.
  sd->Dacl = present ? dacl : nullptr;
  sd->Control = static_cast<WORD>(present ? (sd->Control | SE_DACL_PRESENT) : (sd->Control & ~SE_DACL_PRESENT));
  return TRUE;
}

namespace {
// The member pointer selects the owner or the group field, so both setters share one revision
// test. As with the DACL, the SID itself is not copied.
BOOL SetDescriptorSid(PSECURITY_DESCRIPTOR descriptor, PSID SECURITY_DESCRIPTOR::*field, PSID sid) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return kvwin::Fail(ERROR_INVALID_SECURITY_DESCR);
  sd->*field = sid;
  return TRUE;
}
}  // namespace

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted) {
  (void)defaulted;
  return SetDescriptorSid(descriptor, &SECURITY_DESCRIPTOR::Owner, owner);
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted) {
  (void)defaulted;
  return SetDescriptorSid(descriptor, &SECURITY_DESCRIPTOR::Group, group);
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  return sd && sd->Revision == SECURITY_DESCRIPTOR_REVISION ? TRUE : kvwin::Fail(ERROR_INVALID_SECURITY_DESCR);
}

// The return value says whether the check could be made, and *status holds the verdict. A refused
// access therefore returns TRUE with *status FALSE.
BOOL AccessCheck(PSECURITY_DESCRIPTOR descriptor, HANDLE token, DWORD desired, PGENERIC_MAPPING mapping,
                 PPRIVILEGE_SET privileges, LPDWORD privilegesLength, LPDWORD granted, LPBOOL status) {
  auto t = kvwin::Lookup<kvwin::Token>(token);
  if (!t) return kvwin::Fail(ERROR_INVALID_HANDLE);
  if (!t->impersonation) return kvwin::Fail(ERROR_NO_IMPERSONATION_TOKEN);
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION || !sd->Owner || !sd->Group)
    return kvwin::Fail(ERROR_INVALID_SECURITY_DESCR);
  if (!mapping || !granted || !status || !privilegesLength) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  // A caller may pass no buffer first, read the needed size from *privilegesLength, and call
  // again.
  if (!privileges || *privilegesLength < sizeof(PRIVILEGE_SET)) {
    *privilegesLength = sizeof(PRIVILEGE_SET);
    return kvwin::Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  privileges->PrivilegeCount = 0;
  DWORD allowed = 0;
  if (!(sd->Control & SE_DACL_PRESENT) || !sd->Dacl) {
    allowed = desired;  // no DACL: everyone may
  } else {
    auto groups = kvwin::TokenGroups();
    BYTE* p = reinterpret_cast<BYTE*>(sd->Dacl) + sizeof(ACL);
    for (WORD i = 0; i < sd->Dacl->AceCount; ++i) {
      ACE_HEADER header;
      std::memcpy(&header, p, sizeof(header));
      if (header.AceType == ACCESS_ALLOWED_ACE_TYPE) {
        const BYTE* sid = p + offsetof(ACCESS_ALLOWED_ACE, SidStart);
        for (const auto& g : groups) {
          // The size test comes first so that memcmp stays within both SIDs.
          if (g.size() == kvwin::SidLength(sid) && std::memcmp(g.data(), sid, g.size()) == 0) {
            DWORD mask;
            std::memcpy(&mask, p + offsetof(ACCESS_ALLOWED_ACE, Mask), sizeof(mask));
            // Rights add up over entries and groups: if Users are allowed bit 1 and Administrators
            // bit 2, a member of both who asks for 3 gets it.
            allowed |= mask;
          }
        }
      }
      p += header.AceSize;
    }
  }
  *granted = desired & allowed;
  *status = (desired & ~allowed) == 0 && desired != 0;
  // All or nothing: asking for 3 when only 1 is allowed reports 0 granted, not 1.
  if (!*status) {
    *granted = 0;
    ::SetLastError(ERROR_ACCESS_DENIED);
  }
  return TRUE;
}
