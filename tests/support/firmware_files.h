// Firmware files made with the kvmkfw library, written into the current
// folder: product 2.3.4 and component 5.6.17 unless the test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fw_maker.h"

inline void WriteBytesFile(const char* name, const std::vector<uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> MakeFirmwareFile(kvmkfw::Format format, uint32_t size, bool scramble) {
  kvmkfw::Spec spec;
  spec.format = format;
  spec.product = {2, 3, 4};
  spec.component = {5, 6, 17};
  spec.imageSize = size;
  spec.scramble = scramble;
  std::vector<uint8_t> file, image;
  std::string error;
  EXPECT_TRUE(kvmkfw::Make(spec, &file, &image, &error)) << error;
  return file;
}
