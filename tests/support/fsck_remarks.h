// What fsck.fat printed beyond its banner, its summary and the remarks a
// test allows (lines starting with one of them); and the shell command
// that runs it and the other outside tools.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

// The command's output and error text, with "[exit N]" after it when it
// did not end with 0.
inline std::string RunShellCommand(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
  int status = pclose(p);
  if (status != 0) out += "\n[exit " + std::to_string(status) + "]";
  return out;
}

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
