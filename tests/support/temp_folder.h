// A fresh folder under the system's temporary folder, the current directory
// for as long as it lives (tests read and write files relative to it), then
// removed with everything in it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

class TempWorkFolder {
 public:
  explicit TempWorkFolder(const std::string& prefix) : old_(std::filesystem::current_path()) {
    static int serial = 0;
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    std::filesystem::create_directories(temp);
    // Test programs start many at once: a name another process took first
    // is never shared, the next serial is tried instead.
    do {
      dir_ = temp / (prefix + std::to_string(++serial) + "_" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    } while (!std::filesystem::create_directory(dir_));
    std::filesystem::current_path(dir_);
  }
  ~TempWorkFolder() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempWorkFolder(const TempWorkFolder&) = delete;
  TempWorkFolder& operator=(const TempWorkFolder&) = delete;

  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path old_;
  std::filesystem::path dir_;
};
