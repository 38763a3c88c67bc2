// Makes firmware files for tests and the simulated machine: a text-headed
// file, a file with the 96-byte header or the extended header, or a plain
// image, with chosen versions and image size, and application images
// scrambled as the reader expects them. Knows the file format from its own
// side; only the build's scramble key is shared with the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvmkfw {

enum class Format { kText, kHeader, kExtHeader, kPlain };

struct Version {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t revision = 0;
};

struct Spec {
  Format format = Format::kPlain;
  Version product;
  Version component;
  // Bytes the player receives; the header formats count their header in it.
  uint32_t imageSize = 0;
  // Store the image scrambled, as the application-image rows are kept.
  bool scramble = false;
  uint8_t seed = 0;         // varies the payload bytes
  uint16_t flags = 0;       // extended header only: the firmware flags word
  bool rsrcSignature = false;  // header only: "RSRC" instead of "KVRX"
};

// The file and the image the reader must serve from it. False, with the
// reason, for a spec the format cannot carry (a header image below 96 bytes,
// a header version above 9999, a scrambled text-headed file).
bool Make(const Spec& spec, std::vector<uint8_t>* file, std::vector<uint8_t>* image, std::string* error);

// "a.b.c", each part a decimal number of at most 65535.
bool ParseVersion(const std::string& text, Version* out);
bool ParseFormat(const std::string& text, Format* out);

}  // namespace kvmkfw
