// What fsck.fat printed beyond its banner, its summary and the remarks a
// test allows (lines starting with one of them).
#pragma once

#include <initializer_list>
#include <string>

inline std::string FsckRemarks(const std::string& fsck, std::initializer_list<const char*> allowed) {
  std::string out;
  size_t at = 0;
  while (at < fsck.size()) {
    size_t end = fsck.find('\n', at);
    if (end == std::string::npos) end = fsck.size();
    std::string line = fsck.substr(at, end - at);
    at = end + 1;
    bool known = line.empty() || line.find(".img: ") != std::string::npos;
    for (const char* a : allowed) known = known || line.rfind(a, 0) == 0;
    if (!known) out += line + "\n";
  }
  return out;
}
