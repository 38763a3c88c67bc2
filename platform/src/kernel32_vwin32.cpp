/*
 * Emulates the VWIN32 device through which a program issues DOS drive calls, and adds
 * GetDriveTypeA. A control request is checked and copied, Call unpacks the registers into a
 * DosCall for AspiManager, and the answer goes into the caller's parameter block and the returned
 * registers. GetDriveTypeA asks the same DOS drives first and leaves other paths to GetDriveTypeW.
 */
#include "kernel32_vwin32.h"

#include <cstring>
#include <cwctype>
#include <memory>
#include <string>

// The VWIN32 records as the program declares them: one declaration for the
// program's side and the device's.
#include "aspi.h"
#include "aspi_manager.h"
#include "kernel32_device.h"
#include "kernel32_handles.h"

namespace {

enum : WORD { DOS_INVALID_FUNCTION = 0x01 };

// Low byte first: 0x0200 is stored as 00 02. Writing bytes also allows odd offsets in the block.
void PutWord(BYTE* block, unsigned at, WORD value) {
  block[at] = static_cast<BYTE>(value);
  block[at + 1] = static_cast<BYTE>(value >> 8);
}

class Vwin32Device : public kvwin::KernelObject, public kvwin::DeviceControl {
 public:
  // Failures show at two levels. A wrong control code or a short buffer returns FALSE with a last
  // error; a refused DOS call returns TRUE, with the carry flag set and the DOS error in the low
  // word of EAX.
  BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) override {
    if (code != VWIN32_DIOC_DOS_IOCTL) {
      ::SetLastError(ERROR_INVALID_FUNCTION);
      return FALSE;
    }
    if (!in || !out || inSize < sizeof(DIOC_REGISTERS) || outSize < sizeof(DIOC_REGISTERS)) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    DIOC_REGISTERS regs;
    // Works on a copy, so in and out may be the same buffer.
    std::memcpy(&regs, in, sizeof(regs));
    WORD error = Call(regs);
    if (error) {
      // Only the low 16 bits are replaced: 0x440D with error 1 becomes 0x0001, and higher bits
      // stay.
      regs.reg_EAX = (regs.reg_EAX & ~static_cast<DWORD_PTR>(0xFFFF)) | error;
      regs.reg_Flags |= DOS_CARRY_FLAG;
    } else {
      regs.reg_Flags &= ~static_cast<DWORD_PTR>(DOS_CARRY_FLAG);
    }
    std::memcpy(out, &regs, sizeof(regs));
    *returned = sizeof(regs);
    return TRUE;
  }

 private:
  // The DOS error of the call, 0 when it was carried out.
  static WORD Call(const DIOC_REGISTERS& regs) {
    if ((regs.reg_EAX & 0xFFFF) != DOS_GENERIC_IOCTL) return DOS_INVALID_FUNCTION;
    kvsim::DosCall call;
    // Two values share each register: EBX 0x0103 means drive 3 with lock level 1. ECX likewise
    // holds the category above the minor code.
    call.drive = static_cast<uint8_t>(regs.reg_EBX & 0xFF);
    call.lockLevel = static_cast<uint8_t>((regs.reg_EBX >> 8) & 0xFF);
    call.category = static_cast<uint8_t>((regs.reg_ECX >> 8) & 0xFF);
    call.minor = static_cast<uint8_t>(regs.reg_ECX & 0xFF);
    // EDX is the block's address for the two calls that return data; for the others its low word
    // is the permission.
    BYTE* block = reinterpret_cast<BYTE*>(regs.reg_EDX);
    bool takesBlock = call.minor == DOS_GET_DEVICE_PARAMS || call.minor == DOS_GET_DRIVE_MAP_INFO;
    if (takesBlock && !block) return DOS_INVALID_FUNCTION;
    if (!takesBlock) call.permission = static_cast<uint16_t>(regs.reg_EDX & 0xFFFF);

    kvsim::DosAnswer answer;
    WORD error = kvsim::AspiManager::Get().DosIoctl(call, &answer);
    if (error) return error;
    const kvsim::DosDrive& d = answer.drive;
    if (call.minor == DOS_GET_DRIVE_MAP_INFO) {
      DRIVE_MAP_INFO map;
      std::memset(&map, 0, sizeof(map));
      // The first byte of the block is the caller's room. It must be read before the copy below
      // overwrites it, and it limits that copy: with 4, only the first four bytes are written.
      map.dmiAllocationLength = block[0];
      map.dmiInfoLength = sizeof(map);
      map.dmiFlags = d.mapFlags;
      map.dmiInt13Unit = d.int13Unit;
      // One bit per drive, starting at bit 0 for drive 1: drive 3 gives 4.
      map.dmiAssociatedDriveMap = 1u << (call.drive - 1);
      size_t n = block[0] < sizeof(map) ? block[0] : sizeof(map);
      std::memcpy(block, &map, n);
    } else if (call.minor == DOS_GET_DEVICE_PARAMS) {
      // Only the fields set here change; byte 0 and the rest of the block keep what the caller put
      // there.
      block[1] = 0x05;  // a hard disk
      PutWord(block, 2, d.removable ? 0 : 1);
      PutWord(block, DOS_PARAMS_CYLINDERS, d.cylinders);
      block[DOS_PARAMS_MEDIA_TYPE] = d.mediaType;
      PutWord(block, DOS_PARAMS_BYTES_PER_SECTOR, d.bytesPerSector);
      PutWord(block, DOS_PARAMS_SECTORS_PER_TRACK, d.sectorsPerTrack);
      PutWord(block, DOS_PARAMS_HEADS, d.heads);
    }
    return 0;
  }
};

}  // namespace

namespace kvwin {

// The name must not be null. A shorter name differs at its terminator, which ends the loop before
// anything beyond it is read.
bool IsVwin32Path(LPCWSTR name) {
  const wchar_t* device = L"\\\\.\\VWIN32";
  for (size_t i = 0;; ++i) {
    wchar_t c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(name[i])));
    if (c != device[i]) return false;
    if (!c) return true;
  }
}

HANDLE OpenVwin32() { return NewHandle(std::make_shared<Vwin32Device>()); }

}  // namespace kvwin

UINT GetDriveTypeA(LPCSTR rootPath) {
  if (!rootPath) return DRIVE_NO_ROOT_DIR;
  kvsim::DosDrive drive;
  if (rootPath[0] && kvsim::AspiManager::Get().FindDosDrive(static_cast<wchar_t>(rootPath[0]), &drive))
    return drive.removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
  std::wstring wide;
  // Each byte becomes one wide character. Going through unsigned char keeps bytes from 0x80 up
  // from being sign-extended: 0xE9 becomes 0x00E9.
  for (const char* p = rootPath; *p; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return GetDriveTypeW(wide.c_str());
}
