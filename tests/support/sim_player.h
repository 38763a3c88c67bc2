// The simulated machine with the player these settings describe, on a
// machine that had the recovery driver installed before; and the machine
// back to its defaults after a test. Host only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "machine.h"
#include "usb_bus.h"
#include "volumes.h"
#include "windows_install.h"

// clockSpeed 0 keeps the machine's own.
inline void PlugSimulatedPlayer(const std::string& settings, int clockSpeed = 0) {
  kvsim::Machine::Get().Reset();
  if (clockSpeed) kvsim::Machine::Get().SetClockSpeed(clockSpeed);
  int bad = 0;
  ASSERT_TRUE(kvsim::Machine::Get().Apply(settings, &bad)) << "line " << bad;
  kvsim::UsbBus::Get().Reset();
  kvsim::DriverStore::Get().Reset();
  kvsim::DriverStore::Get().Preinstall();
  kvsim::Storage::Get().Reset();
}

inline void ResetSimulatedMachine() {
  kvsim::Storage::Get().Reset();
  kvsim::UsbBus::Get().Reset();
  kvsim::DriverStore::Get().Reset();
  kvsim::Machine::Get().Reset();
}
