/*
 * Builds a firmware file in memory from a spec, and parses the version and format texts that go
 * into one. Make checks the spec, fills the image with a repeatable pattern, stamps the header
 * fields, then copies the image into the file and scrambles only that copy. The image therefore
 * keeps the clear bytes to compare a reader's output with. Nothing is kept between calls, so equal
 * specs give equal bytes.
 */
#include "fw_maker.h"

#include <cstdio>
#include <cstring>

#include "kvrx_firmware.h"

namespace kvmkfw {

namespace {

const uint32_t kHeaderSize = 96;
const uint32_t kScrambleStart = 3072;
const uint8_t kMarker[5] = {0x1A, 'K', 'V', 'R', 'X'};

bool IsText(uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t'; }

// Four decimal digits, most significant first, in the first two bytes of a
// 4-byte field; the other two are left as they are.
void PutBcd(std::vector<uint8_t>* image, uint32_t pos, uint16_t value) {
  // 1234 is stored as 0x12 0x34. A fifth digit would be lost, 12345 becoming 2345, which is why
  // Make checks Fits first.
  unsigned d[4] = {value / 1000u % 10u, value / 100u % 10u, value / 10u % 10u, value % 10u};
  (*image)[pos] = static_cast<uint8_t>(d[0] << 4 | d[1]);
  (*image)[pos + 1] = static_cast<uint8_t>(d[2] << 4 | d[3]);
}

void PutVersions(std::vector<uint8_t>* image, uint32_t pos, const Spec& spec) {
  const uint16_t v[6] = {spec.product.major,   spec.product.minor,   spec.product.revision,
                         spec.component.major, spec.component.minor, spec.component.revision};
  // Six fields of 4 bytes: from 24 they end at 47, short of the signature at 52.
  for (int i = 0; i < 6; ++i) PutBcd(image, pos + 4 * i, v[i]);
}

bool Fits(const Version& v) { return v.major <= 9999 && v.minor <= 9999 && v.revision <= 9999; }

bool Matches(const std::vector<uint8_t>& image, uint32_t pos, const char* sig) {
  // The size test comes first, so a short image is no match and is not read past its end.
  return image.size() >= pos + 4 && std::memcmp(&image[pos], sig, 4) == 0;
}

}  // namespace

bool Make(const Spec& spec, std::vector<uint8_t>* file, std::vector<uint8_t>* image, std::string* error) {
  bool header = spec.format == Format::kHeader || spec.format == Format::kExtHeader;
  // This minimum also keeps the fixed offsets below inside the image; the highest byte written is
  // 85.
  if (header && spec.imageSize < kHeaderSize) {
    *error = "a header image holds at least 96 bytes";
    return false;
  }
  if (header && (!Fits(spec.product) || !Fits(spec.component))) {
    *error = "header versions are four BCD digits: at most 9999";
    return false;
  }
  if (spec.format == Format::kText && spec.scramble) {
    *error = "text-headed images are never scrambled";
    return false;
  }

  std::vector<uint8_t>& img = *image;
  img.resize(spec.imageSize);
  // The product alone repeats every 256 bytes. Adding i >> 9 makes neighbouring 512-byte blocks
  // differ: with seed 0, byte 0 is 0 and byte 512 is 1.
  for (uint32_t i = 0; i < spec.imageSize; ++i) img[i] = static_cast<uint8_t>(spec.seed + i * 131u + (i >> 9));

  switch (spec.format) {
    case Format::kHeader:
      std::memcpy(&img[20], spec.rsrcSignature ? "RSRC" : "KVRX", 4);
      PutVersions(&img, 24, spec);
      // A stray second signature would make it an extended header.
      if (Matches(img, 52, "wbrn")) img[52] = 0;
      break;
    case Format::kExtHeader:
      std::memcpy(&img[20], "KVRX", 4);
      // Low byte first: 0x1234 is stored as 34 12.
      img[26] = static_cast<uint8_t>(spec.flags & 0xFF);
      img[27] = static_cast<uint8_t>(spec.flags >> 8);
      std::memcpy(&img[52], "wbrn", 4);
      PutVersions(&img, 64, spec);
      break;
    case Format::kPlain:
      // Neither a header signature nor a text start that the reader would
      // take for a damaged text header.
      if (Matches(img, 20, "KVRX") || Matches(img, 20, "RSRC")) img[20] = 0;
      if (!img.empty() && IsText(img[0])) img[0] = 0;
      break;
    // The versions stand in the text lines before the image, so the image keeps the bare pattern.
    case Format::kText:
      break;
  }

  file->clear();
  if (spec.format == Format::kText) {
    char lines[128];
    int n = std::snprintf(lines, sizeof lines, "Product Version: %u.%u.%u\r\nComponent Version: %u.%u.%u\r\n",
                          spec.product.major, spec.product.minor, spec.product.revision, spec.component.major,
                          spec.component.minor, spec.component.revision);
    // n leaves out the terminating zero. Five-digit versions throughout give 74 characters, well
    // within the buffer.
    file->assign(lines, lines + n);
    file->insert(file->end(), kMarker, kMarker + sizeof kMarker);
  }
  size_t base = file->size();
  file->insert(file->end(), img.begin(), img.end());
  if (spec.scramble) {
    // The first 3072 bytes stay clear, so the header remains readable and a shorter image is
    // unchanged. The subtraction wraps modulo 256 and undoes itself: with a key of 0x10, 0x20
    // becomes 0xF0, and 0xF0 becomes 0x20 again.
    for (size_t i = kScrambleStart; i < img.size(); ++i)
      (*file)[base + i] = static_cast<uint8_t>(KVRX_FW_SCRAMBLE_KEY - img[i]);
  }
  return true;
}

bool ParseVersion(const std::string& text, Version* out) {
  unsigned long parts[3] = {0, 0, 0};
  size_t pos = 0;
  for (int k = 0; k < 3; ++k) {
    size_t start = pos;
    unsigned long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned long>(text[pos] - '0');
      // Tested after each digit, so a long run of digits is refused before the value can overflow.
      if (value > 65535) return false;
      ++pos;
    }
    // Refuses an empty part, as in "1..2".
    if (pos == start) return false;
    parts[k] = value;
    if (k < 2) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
  }
  if (pos != text.size()) return false;
  out->major = static_cast<uint16_t>(parts[0]);
  out->minor = static_cast<uint16_t>(parts[1]);
  out->revision = static_cast<uint16_t>(parts[2]);
  return true;
}

bool ParseFormat(const std::string& text, Format* out) {
  // The match is exact, including case, and an unknown name leaves the output untouched.
  if (text == "text") *out = Format::kText;
  else if (text == "header") *out = Format::kHeader;
  else if (text == "ext") *out = Format::kExtHeader;
  else if (text == "plain") *out = Format::kPlain;
  else return false;
  return true;
}

}  // namespace kvmkfw
