#include "kv_base.h"

void CKvError::Clear() {
  // The drive index survives: it names the file of a failure reported later.
  m_name.clear();
  m_text.clear();
  m_error = 0;
  m_systemError = 0;
}

int CKvError::SaveStatus(CKvBase* obj) {
  m_name = obj->GetObjName();
  m_error = obj->GetLastError();
  m_systemError = obj->GetSystemLastError();
  return m_systemError;
}

int CKvError::SaveStatusForDrive(CKvBase* obj, u8 driveIndex) {
  m_driveIndex = driveIndex;
  return SaveStatus(obj);
}

int CKvError::SaveStatusWithText(CKvBase* obj, std::wstring text) {
  m_text = text;
  return SaveStatus(obj);
}

void CKvError::SetCodes(int error, int systemError) {
  m_error = error;
  m_systemError = systemError;
}
