// The simulated player as USB mass storage: one removable LUN per data drive
// (LUN n is the data drive with tag n * 0x10 + 0x0A), each a disk of the
// machine with its own drive letter and physical-drive number, all of them
// one USB device that comes and goes as a whole. Commands reach the player's
// responder with the LUN they were sent to; the LUN's sectors are its data
// drive's, so the host's sector reads and writes and the player's own view
// of the drive are one store. The INQUIRY identity follows the player's
// face (PlayerModel::CurrentIdentity).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "player_model.h"
#include "responder.h"
#include "volumes.h"

namespace kvsim {

class MassStoragePlayer {
 public:
  // A player of its own: the default model and a responder for it.
  MassStoragePlayer();
  // A player whose model and responder the caller keeps; both must outlive
  // this object.
  MassStoragePlayer(PlayerModel& model, Responder& responder);
  ~MassStoragePlayer();  // unplugs

  PlayerModel& Model() { return *m_model; }
  Responder& GetResponder() { return *m_responder; }

  // Shows the player on the machine, one LUN per data drive the model has
  // now (at least one). letters[n], when given and not 0, is LUN n's letter;
  // the others take the first free ones. False when a letter is taken.
  bool Plug(const std::vector<wchar_t>& letters = {});
  void Unplug();
  bool IsPlugged();
  std::vector<std::shared_ptr<Disk>> Luns();
  std::shared_ptr<Disk> Lun(unsigned n);
  // Called after the host has the answer of each command (outside the
  // player's lock).
  void SetExchangeDoneListener(std::function<void()> listener);

 private:
  friend class Storage;
  friend class PlayerFaces;
  class LunTarget;

  bool PlugInto(Storage& storage, const std::vector<wchar_t>& letters);

  std::unique_ptr<PlayerModel> m_ownModel;
  std::unique_ptr<Responder> m_ownResponder;
  PlayerModel* m_model;
  Responder* m_responder;
  // One lock for all LUNs: they share the player's model.
  std::shared_ptr<std::mutex> m_ioLock;
  Storage* m_storage = nullptr;  // where the LUNs are plugged in
  std::vector<std::shared_ptr<Disk>> m_luns;
  std::shared_ptr<std::function<void()>> m_exchangeDone;
};

}  // namespace kvsim
