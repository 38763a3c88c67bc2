// The dialogs of this program open on a machine without a player: each one
// starts a device search at once. Tests that want a player plug one in and
// take it away again.
#include "machine.h"
#include "volumes.h"

namespace {

const bool kNoPlayer = [] {
  kvsim::Machine::Get().SetPlayer("none");
  kvsim::Storage::Get().Reset();
  return true;
}();

}  // namespace
