// Runs an update without a window. Until the update engine stands it only
// shows that the core builds and runs: it prepares a command block.
#include <cstdio>

#include "ddi_api.h"
#include "kv_format.h"

namespace {

class Probe : public CKvDdiApi {
 public:
  Probe() : CKvDdiApi(16, 0, "Probe") {}
  void PrepareCommand() override { m_commandBlock->SetAt(0, 0xC0); }
};

}  // namespace

int main() {
  Probe probe;
  if (probe.GetLastError() != ERR_SUCCESS) return probe.GetLastError();
  probe.PrepareCommand();
  std::printf("KvUpdater driver: the update engine is not built yet.\n");
  std::printf("Command block of a vendor read: %s\n", KvNarrow(probe.GetCommandBlock()->ToString()).c_str());
  return 0;
}
