// The base of the device objects the updater owns: the player as mass
// storage, as a HID recovery device or as a recovery-class bulk device.
// Through the owner a device reaches the configuration, the progress
// display, the logger and the firmware language.
#pragma once

#include <string>

#include "kv_base.h"

class CKvUpdater;

class CKvDevice : public CKvBase {
 public:
  CKvDevice(CKvUpdater* owner, std::string name) : CKvBase(name), m_owner(owner) {}
  ~CKvDevice() override {}

  CKvUpdater* GetOwner() { return m_owner; }

 protected:
  CKvUpdater* m_owner;  // not owned

 private:
  CKvDevice(const CKvDevice&) = delete;
  CKvDevice& operator=(const CKvDevice&) = delete;
};
