// kvmkfw: writes a firmware file for tests and the simulated machine.
//
//   kvmkfw FORMAT FILE [--product A.B.C] [--component A.B.C] [--size BYTES]
//          [--scramble] [--seed N] [--flags N] [--rsrc] [--image FILE]
//
// FORMAT is text, header, ext or plain. --size is the image the player
// receives (header included); --scramble stores it as the application-image
// rows keep theirs; --image also writes that image as the reader must serve
// it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fw_maker.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "kvmkfw: %s\n", why);
  std::fprintf(stderr,
               "usage: kvmkfw text|header|ext|plain FILE [--product A.B.C] [--component A.B.C]\n"
               "              [--size BYTES] [--scramble] [--seed N] [--flags N] [--rsrc] [--image FILE]\n");
  return 2;
}

bool Number(const char* text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 0);
  if (!*text || *end || v > max) return false;
  *out = v;
  return true;
}

bool Save(const std::string& name, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage("a format and a file name are needed");
  kvmkfw::Spec spec;
  if (!kvmkfw::ParseFormat(argv[1], &spec.format)) return Usage("unknown format");
  std::string out = argv[2], imageOut;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    unsigned long n = 0;
    if (a == "--scramble") {
      spec.scramble = true;
    } else if (a == "--rsrc") {
      spec.rsrcSignature = true;
    } else if (!hasValue) {
      return Usage("an option lacks its value");
    } else if (a == "--product") {
      if (!kvmkfw::ParseVersion(argv[++i], &spec.product)) return Usage("bad product version");
    } else if (a == "--component") {
      if (!kvmkfw::ParseVersion(argv[++i], &spec.component)) return Usage("bad component version");
    } else if (a == "--size") {
      if (!Number(argv[++i], 0xFFFFFFFFul, &n)) return Usage("bad size");
      spec.imageSize = static_cast<uint32_t>(n);
    } else if (a == "--seed") {
      if (!Number(argv[++i], 0xFF, &n)) return Usage("bad seed");
      spec.seed = static_cast<uint8_t>(n);
    } else if (a == "--flags") {
      if (!Number(argv[++i], 0xFFFF, &n)) return Usage("bad flags");
      spec.flags = static_cast<uint16_t>(n);
    } else if (a == "--image") {
      imageOut = argv[++i];
    } else {
      return Usage("unknown option");
    }
  }
  std::vector<uint8_t> file, image;
  std::string error;
  if (!kvmkfw::Make(spec, &file, &image, &error)) return Usage(error.c_str());
  if (!Save(out, file) || (!imageOut.empty() && !Save(imageOut, image))) {
    std::fprintf(stderr, "kvmkfw: cannot write the output\n");
    return 1;
  }
  return 0;
}
