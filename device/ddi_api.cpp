#include "ddi_api.h"

#include <cstring>
#include <new>

CKvDdiApi::CKvDdiApi(int cdbLength, int dataOutLength, std::string name)
    : CKvBase(name),
      m_timeout(120),
      m_commandBlock(nullptr),
      m_response(nullptr),
      m_cdbLength(cdbLength),
      m_responseLength(0),
      m_dataOutLength(dataOutLength),
      m_receivedLength(0xFFFFFFFFu) {
  unsigned total = static_cast<unsigned>(cdbLength) + static_cast<unsigned>(dataOutLength);
  m_commandBlock = new (std::nothrow) CKvByteArray(total, "CKvByteArray");
  // Without its command block the object must not be sent: every creator
  // tests the last error right after construction.
  if (!m_commandBlock) {
    m_lastError = ERR_OUT_OF_MEMORY;
  } else if (m_commandBlock->GetLastError() != ERR_SUCCESS) {
    m_lastError = m_commandBlock->GetLastError();
    delete m_commandBlock;
    m_commandBlock = nullptr;
  }
}

CKvDdiApi::~CKvDdiApi() {
  delete m_commandBlock;
  delete m_response;
}

void CKvDdiApi::AdoptResponse(CKvByteArray* response) {
  // Handing back the array already held must not delete it, or m_response would point to freed
  // memory.
  if (response == m_response) return;
  delete m_response;
  m_response = response;
}

ErrorCode CKvDdiApi::ProcessResponse(CKvByteArray* reply) {
  m_responseLength = reply->GetCount();
  // Sent again, the object keeps its array for the next reply of the size.
  if (m_response && m_response->GetCount() == m_responseLength) {
    if (m_responseLength) std::memcpy(m_response->GetPtr(0), reply->GetPtr(0), m_responseLength);
    return ERR_SUCCESS;
  }
  AdoptResponse(nullptr);
  CKvByteArray* copy = new (std::nothrow) CKvByteArray(m_responseLength, "CKvByteArray");
  if (!copy || copy->GetLastError() != ERR_SUCCESS) {
    delete copy;
    m_lastError = ERR_OUT_OF_MEMORY;
    return ERR_OUT_OF_MEMORY;
  }
  if (m_responseLength) std::memcpy(copy->GetPtr(0), reply->GetPtr(0), m_responseLength);
  m_response = copy;
  return ERR_SUCCESS;
}
