// Frame of every SCSI command object: the command block (CDB followed by any
// data-out bytes), the reply once processed, the direction and the timeout.
// A command object lives for one exchange and is sent by the transport;
// the firmware loops send one again for each chunk of the same size.
#pragma once

#include <string>

#include "byte_array.h"

class CKvDdiApi : public CKvBase {
 public:
  CKvDdiApi(int cdbLength, int dataOutLength, std::string name);
  virtual ~CKvDdiApi();

  virtual void PrepareCommand() = 0;
  virtual ErrorCode ProcessResponse(CKvByteArray* reply);
  virtual int IsWrite() { return 0; }

  ErrorCode GetResponseSize(u32* out) {
    *out = m_responseLength;
    return ERR_SUCCESS;
  }
  CKvByteArray* GetCommandBlock() { return m_commandBlock; }
  int GetCdbLength() const { return m_cdbLength; }
  u32 GetTimeout() const { return m_timeout; }
  int GetDataOutLength() const { return m_dataOutLength; }
  // The reply as processed; null before a reply arrived.
  CKvByteArray* GetResponse() { return m_response; }
  // How many reply bytes the device really sent; the reply itself always
  // has its expected length. A transport that cannot tell leaves it at the
  // expected length.
  void SetReceivedLength(u32 bytes) { m_receivedLength = bytes; }
  u32 GetReceivedLength() const { return m_receivedLength; }

 protected:
  // The frame is the only owner of the response array: a subclass that
  // builds one itself hands it over here, and the frame deletes the old one.
  void AdoptResponse(CKvByteArray* response);

  u32 m_timeout;
  CKvByteArray* m_commandBlock;
  CKvByteArray* m_response;
  int m_cdbLength;
  u32 m_responseLength;
  int m_dataOutLength;
  u32 m_receivedLength;

 private:
  CKvDdiApi(const CKvDdiApi&) = delete;
  CKvDdiApi& operator=(const CKvDdiApi&) = delete;
};
