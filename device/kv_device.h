// Root of the device objects: what each keeps of its owner, the updater,
// through which it reaches the configuration, the logger and the language.
#pragma once

#include <string>

#include "kv_base.h"

class CKvUpdater;

class CKvDevice : public CKvBase {
 public:
  CKvDevice(CKvUpdater* owner, std::string name) : CKvBase(name), m_owner(owner) {}
  CKvUpdater* GetOwner() { return m_owner; }

 protected:
  CKvUpdater* m_owner;
};
