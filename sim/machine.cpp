/*
 * Holds the state of one simulated Windows machine (version, language, registry, player settings,
 * planned failures) behind a single shared object and a single lock. The state is built from fixed
 * defaults, then the settings file named by KV_SIM_MACHINE, then environment variables, so a later
 * source overrides an earlier one. Settings text goes through ApplyText, which cuts it into key
 * and value, to ApplyLine and, for keys that begin with player_, on to ApplyPlayerLine; the small
 * parsers report bad text by returning false. Registry paths are brought to one canonical spelling
 * before the key map is searched or changed.
 */
#include "machine.h"

#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace kvsim {

namespace {

// One registry key. Its path is not stored here: it is the upper-cased map key in State::keys, and
// SubKeys falls back to the last part of that path when name is empty.
struct Key {
  // The name as first created: Windows keeps a key's case for enumeration.
  std::wstring name;
  // Upper-cased name -> value; the empty name is the default value.
  std::map<std::wstring, RegistryValue> values;
};

// Works one wchar_t at a time through the C locale, so the length stays the same. Key paths and
// value names must both pass through here, or lookups would become case-sensitive.
std::wstring Upper(const std::wstring& s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

// Turns each byte into one character of the same number, 0 to 255, with no UTF-8 decoding: the
// bytes C3 A9 become two characters. The cast to unsigned char keeps bytes above 0x7F from turning
// negative.
std::wstring Widen(const std::string& s) {
  std::wstring out;
  for (unsigned char c : s) out += static_cast<wchar_t>(c);
  return out;
}

// Text of nothing but blanks gives an empty string. Carriage returns count as blanks, so settings
// text with CR LF line ends reads the same as text with LF.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Both spellings are in upper case because Canonical compares them with a part it has already
// upper-cased. The long name is the one used in stored paths.
const struct {
  const wchar_t* shortName;
  const wchar_t* longName;
} kRoots[] = {
    {L"HKCR", L"HKEY_CLASSES_ROOT"}, {L"HKCU", L"HKEY_CURRENT_USER"},   {L"HKLM", L"HKEY_LOCAL_MACHINE"},
    {L"HKU", L"HKEY_USERS"},         {L"HKCC", L"HKEY_CURRENT_CONFIG"},
};

// "hklm\\Software\\\\X\\" -> "HKEY_LOCAL_MACHINE\\SOFTWARE\\X"; empty when the
// path does not start with a root.
std::wstring Canonical(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  // The extra separator at the end flushes the last part, so the loop needs no special step after
  // it. Empty parts are dropped, which removes doubled, leading and trailing separators.
  for (wchar_t c : path + L'\\') {
    if (c != L'\\') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(Upper(part));
      part.clear();
    }
  }
  if (parts.empty()) return std::wstring();
  std::wstring out;
  for (const auto& r : kRoots) {
    if (parts[0] == r.shortName || parts[0] == r.longName) out = r.longName;
  }
  // Still empty here means that the first part is not a known root. Callers treat the empty result
  // as a bad path.
  if (out.empty()) return out;
  for (size_t i = 1; i < parts.size(); ++i) out += L'\\' + parts[i];
  return out;
}

// An empty string has no separator either and so counts as a root. Callers that must tell a bad
// path from a root test for empty first, as KeyExists does.
bool IsRoot(const std::wstring& canonical) { return canonical.find(L'\\') == std::wstring::npos; }

// Reads hex bytes separated by blanks: "0B 1f" gives 0x0B, 0x1F. Empty text succeeds with no
// bytes, so callers that need at least one check for it. On failure the output holds the bytes
// read before the bad one.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  std::istringstream in(text);
  std::string token;
  out->clear();
  while (in >> token) {
    char* end = nullptr;
    unsigned long v = std::strtoul(token.c_str(), &end, 16);
    if (*end != '\0' || v > 0xFF) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Base 0 lets the text choose its notation: "16" is 16, "0x10" is 16 and "010" is octal 8. The
// whole text must be a number not above max; on failure the output is left as it was.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// An empty field in the middle is kept but one at the very end is not, because getline stops
// there: "a||b" gives three parts, "a|b|" gives two. Callers that check the number of parts depend
// on this.
std::vector<std::string> SplitBars(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, '|')) parts.push_back(Trim(part));
  return parts;
}

// A number with an optional unit of 1024, 1024 squared or 1024 cubed; blanks before the unit are
// allowed. "512M" gives 512 * 1048576 = 536870912.
bool ParseSize(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  std::string unit = Trim(end);
  uint64_t scale = 1;
  if (unit == "K" || unit == "k") scale = 1ull << 10;
  else if (unit == "M" || unit == "m") scale = 1ull << 20;
  else if (unit == "G" || unit == "g") scale = 1ull << 30;
  else if (!unit.empty()) return false;
  // Tests by division, before multiplying, because the product could wrap around. With G the
  // largest number accepted is 17179869183, one less than 2 to the power 34.
  if (v > UINT64_MAX / scale) return false;
  *out = v * scale;
  return true;
}

// Accepts one of four lower-case names or a plain number up to 0xFF, so a test can also set up a
// type that has no name here. The named values equal those of DriveType in kvrx_protocol.h.
bool ParseDriveType(const std::string& text, int* out) {
  static const struct {
    const char* name;
    int type;
  } kTypes[] = {{"data", 0}, {"system", 1}, {"hidden", 2}, {"nonvolatile", 3}};
  for (const auto& t : kTypes)
    if (text == t.name) {
      *out = t.type;
      return true;
    }
  unsigned long n = 0;
  if (!ParseNumber(text, 0xFF, &n)) return false;
  *out = static_cast<int>(n);
  return true;
}

// "C0 05" or "C0": operation code and, when given, the sub-command.
bool ParseCommand(const std::string& text, uint8_t* opcode, int* sub) {
  // A single byte leaves the sub-command at -1, a value no real byte can have. "C0 05" gives
  // operation code 0xC0 and sub-command 5.
  std::vector<uint8_t> bytes;
  if (!ParseHexBytes(text, &bytes) || bytes.empty() || bytes.size() > 2) return false;
  *opcode = bytes[0];
  *sub = bytes.size() == 2 ? bytes[1] : -1;
  return true;
}

// Fields are kind, command, value and an optional "skip n". "check|C0 05|0x0206|skip 2" gives kind
// kCheck, operation code 0xC0, sub-command 5, value 0x0206 and skip 2. The result is built in a
// local and copied out at the end, so a refused line leaves the caller's setting alone.
bool ParseFault(const std::string& text, PlayerFaultSetting* out) {
  std::vector<std::string> p = SplitBars(text);
  if (p.size() < 2) return false;
  PlayerFaultSetting f;
  size_t next = 2;
  if (p[0] == "check") f.kind = PlayerFaultSetting::Kind::kCheck;
  else if (p[0] == "short") f.kind = PlayerFaultSetting::Kind::kShort;
  else if (p[0] == "fail") f.kind = PlayerFaultSetting::Kind::kFail;
  else if (p[0] == "unplug") f.kind = PlayerFaultSetting::Kind::kUnplug;
  else return false;
  if (!ParseCommand(p[1], &f.opcode, &f.subCommand)) return false;
  unsigned long n = 0;
  // An unplug fault has no value field, so its optional skip stays in the third field; for the
  // other kinds the value takes that place and next moves on to the fourth.
  if (f.kind != PlayerFaultSetting::Kind::kUnplug) {
    if (p.size() < 3 || !ParseNumber(p[2], 0xFFFFFFFFul, &n)) return false;
    f.value = static_cast<uint32_t>(n);
    next = 3;
  }
  if (p.size() > next) {
    std::istringstream in(p[next]);
    std::string word, count;
    if (!(in >> word >> count) || word != "skip" || !ParseNumber(count, 0xFFFFFFul, &n)) return false;
    f.skip = static_cast<unsigned>(n);
    ++next;
  }
  // Refuses fields left over after the optional skip, so a misplaced one is reported rather than
  // ignored.
  if (p.size() != next) return false;
  *out = f;
  return true;
}

// Takes from least to wanted parts separated by dots. Parts that are not given keep what the
// caller put there: with {0, 0}, "2" stays 2.0. The array may be partly filled when this fails,
// which is why callers pass a local one.
bool ParseVersion(const std::string& text, uint16_t* parts, int wanted, int least) {
  std::istringstream in(text);
  std::string part;
  int count = 0;
  while (std::getline(in, part, '.')) {
    unsigned long n = 0;
    // The count is tested first, so that an extra part is refused before it could be written past
    // the end of the array.
    if (count == wanted || !ParseNumber(Trim(part), 0xFFFF, &n)) return false;
    parts[count++] = static_cast<uint16_t>(n);
  }
  return count >= least;
}

// Handles one player_ setting; false means an unknown key or a value that does not parse. Keys for
// drives, versions, faults and licence files add an entry each time they appear, while the others
// replace the former value.
bool ApplyPlayerLine(PlayerSettings& p, const std::string& key, const std::string& value) {
  unsigned long n = 0;
  uint64_t size = 0;
  if (key == "player_face") {
    static const char* kFaces[] = {"updater", "hostlink", "limited", "recovery_hid", "recovery_class", "mtp", "absent"};
    for (const char* f : kFaces)
      if (value == f) {
        p.face = value;
        return true;
      }
    return false;
  }
  if (key == "player_chip" || key == "player_rom") {
    if (!ParseNumber(value, 0xFFFF, &n)) return false;
    (key == "player_chip" ? p.chip : p.rom) = static_cast<int>(n);
    return true;
  }
  if (key == "player_protocol") {
    uint16_t v[2] = {0, 0};
    // The parts are parsed as 16-bit numbers but each must fit in a byte. The minor number may be
    // left out: "1" is read as 1.0.
    if (!ParseVersion(value, v, 2, 1) || v[0] > 0xFF || v[1] > 0xFF) return false;
    p.protocolMajor = v[0];
    p.protocolMinor = v[1];
    return true;
  }
  if (key == "player_media") {
    if (!ParseSize(value, &size) || size == 0) return false;
    p.mediaBytes = size;
    return true;
  }
  if (key == "player_sector_size" || key == "player_system_sector_size" || key == "player_hidden_sector_size") {
    // Allows powers of two from 512 to 65536. A power of two shares no bit with the number below
    // it: 2048 & 2047 is 0, but 3072 & 3071 is 2048, so 3072 is refused.
    if (!ParseNumber(value, 0x10000, &n) || n < 512 || (n & (n - 1))) return false;
    uint32_t& field = key == "player_sector_size"          ? p.dataSectorSize
                      : key == "player_system_sector_size" ? p.systemSectorSize
                                                           : p.hiddenSectorSize;
    field = static_cast<uint32_t>(n);
    return true;
  }
  if (key == "player_nand_page" || key == "player_nand_maker" || key == "player_chip_selects") {
    if (!ParseNumber(value, 0xFFFFFFFFul, &n)) return false;
    (key == "player_nand_page" ? p.nandPage : key == "player_nand_maker" ? p.nandMaker : p.chipSelects) =
        static_cast<int64_t>(n);
    return true;
  }
  if (key == "player_media_type") {
    if (!ParseNumber(value, 0xFF, &n)) return false;
    p.mediaType = static_cast<int>(n);
    return true;
  }
  if (key == "player_nand_id") {
    std::vector<uint8_t> id;
    if (!ParseHexBytes(value, &id) || id.empty() || id.size() > 8) return false;
    p.nandId = id;
    return true;
  }
  if (key == "player_drive") {
    std::vector<std::string> f = SplitBars(value);
    PlayerDriveSetting d;
    if (f.size() != 3 || !ParseDriveType(f[0], &d.type) || !ParseNumber(f[1], 0xFF, &n) || !ParseSize(f[2], &size))
      return false;
    // The same limit as KVRX_MAX_ALLOCATION_ENTRIES in the protocol header, written out here; the
    // two have to change together.
    if (p.drives.size() >= 20) return false;
    d.tag = static_cast<uint8_t>(n);
    d.bytes = size;
    p.drives.push_back(d);
    return true;
  }
  if (key == "player_version") {
    std::vector<std::string> f = SplitBars(value);
    uint16_t v[3] = {0, 0, 0};
    // Unlike the protocol version, all three parts are required: "0x50|1.2.3" is accepted and
    // "0x50|1.2" is not.
    if (f.size() != 2 || !ParseNumber(f[0], 0xFF, &n) || !ParseVersion(f[1], v, 3, 3)) return false;
    p.versions.push_back({static_cast<uint8_t>(n), v[0], v[1], v[2]});
    return true;
  }
  if (key == "player_fault") {
    PlayerFaultSetting f;
    if (!ParseFault(value, &f)) return false;
    p.faults.push_back(f);
    return true;
  }
  if (key == "player_hds") {
    PlayerFileSetting f;
    std::string path = value, bytes;
    // The size after the bar is optional; without it the entry keeps the default size of
    // PlayerFileSetting.
    size_t bar = value.find('|');
    if (bar != std::string::npos) {
      path = Trim(value.substr(0, bar));
      bytes = Trim(value.substr(bar + 1));
      // The size is stored in 32 bits, so 4G, which is 0x100000000, is refused here instead of
      // being cut to 0 by the cast below.
      if (!ParseSize(bytes, &size) || size > 0xFFFFFFFFull) return false;
      f.bytes = static_cast<uint32_t>(size);
    }
    if (path.empty()) return false;
    f.path.assign(path.begin(), path.end());
    p.licenceFiles.push_back(f);
    return true;
  }
  if (key == "player_return_delay") {
    if (!ParseNumber(value, 0xFFFFFFFFul, &n)) return false;
    p.returnDelay = static_cast<int64_t>(n);
    return true;
  }
  return false;
}

}  // namespace

// The data behind the public methods. Its own functions take no lock: they expect the caller to
// hold it, except while the constructor runs, when no other thread can reach the object yet.
struct Machine::State {
  std::recursive_mutex lock;
  WindowsVersion version;
  uint16_t language = 0x0409;
  std::string player = "default";
  double clockSpeed = 1.0;
  std::map<std::wstring, Key> keys;  // canonical path -> key; roots are implicit
  int threadLimit = -1;
  std::set<std::string> missingExports;  // "kernel32.dll!Name", module lower-cased
  // The number of coming file writes that are to fail. It and the corruption counter below are
  // counted down by their Take methods.
  int failingFileWrites = 0;
  int corruptingFileWrites = 0;
  uint64_t fileFlushes = 0;
  PlayerSettings playerSettings;
  std::deque<std::string> boxAnswers;
  bool userAdmin = true;
  std::map<std::string, std::string> systemModules;  // lower-case name -> host file

  // Reset reuses the same object, so member initialisers alone are not enough: a new field must be
  // given its start value here too, or it would survive a reset. The version bytes at the end are
  // two little-endian dwords: 00 00 0B 00 is 0x000B0000, or 11.0, and 19 14 59 16 is 0x16591419,
  // or 5721.5145.
  void Defaults() {
    version = WindowsVersion();
    language = 0x0409;
    player = "default";
    clockSpeed = 1.0;
    keys.clear();
    threadLimit = -1;
    missingExports.clear();
    failingFileWrites = 0;
    corruptingFileWrites = 0;
    fileFlushes = 0;
    playerSettings = PlayerSettings();
    boxAnswers.clear();
    userAdmin = true;
    systemModules.clear();
    // Media Player 11.0.5721.5145: the file version's high word pair first.
    Set(L"HKLM\\Software\\Microsoft\\MediaPlayer\\Setup\\Installed Versions", L"wmplayer.exe",
        BinaryValue({0x00, 0x00, 0x0B, 0x00, 0x19, 0x14, 0x59, 0x16}));
  }

  // Takes the path twice: canonical gives the map keys, original the spelling to keep for
  // enumeration. Both must describe the same path, since their parts are matched by position. For
  // HKLM\Software\Foo, names[0] is the root, "Software" goes to level 1 and "Foo" to level 2.
  void Create(const std::wstring& canonical, const std::wstring& original) {
    if (canonical.empty() || IsRoot(canonical)) return;
    std::vector<std::wstring> names;
    std::wstring part;
    for (wchar_t c : original + L'\\') {
      if (c != L'\\') {
        part += c;
      } else if (!part.empty()) {
        names.push_back(part);
        part.clear();
      }
    }
    auto touch = [&](const std::wstring& path, size_t level) {
      // emplace does nothing when the key is there already, so a later caller with another
      // spelling changes neither the stored name nor the values.
      auto made = keys.emplace(path, Key());
      if (made.second && level < names.size()) made.first->second.name = names[level];
    };
    // Every key on the way exists too; the root itself is never stored.
    size_t level = 1;
    // Stops at the separator after the root, and the loop looks for the next one from there, so
    // the root alone is never passed to touch.
    size_t pos = canonical.find(L'\\');
    while ((pos = canonical.find(L'\\', pos + 1)) != std::wstring::npos) touch(canonical.substr(0, pos), level++);
    touch(canonical, level);
  }

  // Creates the key and its parents when needed, then adds or replaces the value. A path with an
  // unknown root, or a root alone, is ignored without a report; callers that want to report it
  // check the path first, as ApplyLine does.
  void Set(const std::wstring& key, const std::wstring& name, const RegistryValue& value) {
    std::wstring c = Canonical(key);
    if (c.empty() || IsRoot(c)) return;
    Create(c, key);
    keys[c].values[Upper(name)] = value;
  }

  void Delete(const std::wstring& key) {
    std::wstring c = Canonical(key);
    if (c.empty() || IsRoot(c)) return;
    // The separator at the end limits the match to keys below this one: deleting ...\FOO also
    // removes ...\FOO\BAR but leaves ...\FOOBAR.
    std::wstring prefix = c + L'\\';
    for (auto it = keys.begin(); it != keys.end();) {
      if (it->first == c || it->first.compare(0, prefix.size(), prefix) == 0) {
        it = keys.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Applies one setting and returns false when the key is unknown or the value does not parse. The
  // key must match exactly in lower case; both strings are expected to be trimmed already.
  bool ApplyLine(const std::string& key, const std::string& value) {
    unsigned long n = 0;
    if (key == "windows") {
      WindowsVersion v;
      // The service pack is a setting of its own, so it is carried over; otherwise a "windows"
      // line placed after "service_pack" would undo it.
      v.servicePack = version.servicePack;
      unsigned long parts[3] = {0, 0, 0};
      int count = 0;
      std::istringstream in(value);
      std::string part;
      while (std::getline(in, part, '.')) {
        if (count == 3 || !ParseNumber(Trim(part), 0xFFFFFFFFul, &parts[count])) return false;
        ++count;
      }
      // Major and minor are required. Without a third part the build becomes 0; it is not kept
      // from the former version.
      if (count < 2) return false;
      v.major = static_cast<uint32_t>(parts[0]);
      v.minor = static_cast<uint32_t>(parts[1]);
      v.build = static_cast<uint32_t>(parts[2]);
      version = v;
    } else if (key == "service_pack") {
      if (!ParseNumber(value, 0xFFFF, &n)) return false;
      version.servicePack = static_cast<uint16_t>(n);
    } else if (key == "language") {
      if (!ParseNumber(value, 0xFFFF, &n)) return false;
      language = static_cast<uint16_t>(n);
    } else if (key == "player") {
      if (value.empty()) return false;
      player = value;
    } else if (key.compare(0, 7, "player_") == 0) {
      // Works on a copy, so a line that fails halfway leaves the present player settings
      // untouched.
      PlayerSettings p = playerSettings;
      if (!ApplyPlayerLine(p, key, value)) return false;
      playerSettings = p;
    } else if (key == "user_admin") {
      if (value != "yes" && value != "no") return false;
      userAdmin = value == "yes";
    } else if (key == "system_module") {
      size_t bar = value.find('|');
      if (bar == std::string::npos) return false;
      std::string name = Trim(value.substr(0, bar)), file = Trim(value.substr(bar + 1));
      if (name.empty() || file.empty()) return false;
      // Stored in lower case because GetSystemModuleFile and SetSystemModuleFile lower their names
      // the same way before they use the map.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      systemModules[name] = file;
    } else if (key == "message_box_answers") {
      // A new list replaces the answers still waiting, and an empty value just clears them.
      boxAnswers.clear();
      std::istringstream in(value);
      std::string word;
      while (std::getline(in, word, ',')) {
        word = Trim(word);
        if (word != "ok" && word != "yes" && word != "no" && word != "cancel") return false;
        boxAnswers.push_back(word);
      }
    } else if (key == "clock_speed") {
      char* end = nullptr;
      double d = std::strtod(value.c_str(), &end);
      // Written as !(d > 0) so that NaN is refused along with zero and negatives. The simulated
      // clock divides by the speed, and it uses 0 to mark a speed it has not read yet.
      if (value.empty() || *end != '\0' || !(d > 0)) return false;
      clockSpeed = d;
    } else if (key == "registry_key") {
      std::wstring c = Canonical(Widen(value));
      if (c.empty() || IsRoot(c)) return false;
      Create(c, Widen(value));
    } else if (key == "registry_delete") {
      std::wstring c = Canonical(Widen(value));
      if (c.empty() || IsRoot(c)) return false;
      Delete(c);
    } else if (key == "registry_value") {
      std::vector<std::string> p = SplitBars(value);
      // The fields are key, value name, type and data. The name may be empty to set the default
      // value: "HKLM\X||sz|text" still has four parts.
      if (p.size() != 4) return false;
      std::wstring c = Canonical(Widen(p[0]));
      if (c.empty() || IsRoot(c)) return false;
      RegistryValue v;
      if (p[2] == "sz") {
        v = StringValue(Widen(p[3]));
      } else if (p[2] == "dword") {
        if (!ParseNumber(p[3], 0xFFFFFFFFul, &n)) return false;
        v = DwordValue(static_cast<uint32_t>(n));
      } else if (p[2] == "binary") {
        std::vector<uint8_t> bytes;
        if (!ParseHexBytes(p[3], &bytes)) return false;
        v = BinaryValue(bytes);
      } else {
        return false;
      }
      Set(c, Widen(p[1]), v);
    } else {
      return false;
    }
    return true;
  }

  // Stops at the first bad line and gives its number, counted from 1, when badLine is not null.
  // Lines before it stay applied.
  bool ApplyText(const std::string& text, int* badLine) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      size_t hash = line.find('#');
      // A '#' starts a comment anywhere in the line, so a value cannot contain one.
      if (hash != std::string::npos) line.erase(hash);
      line = Trim(line);
      if (line.empty()) continue;
      size_t eq = line.find('=');
      // Only the first '=' separates key and value; later ones belong to the value.
      if (eq == std::string::npos || !ApplyLine(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)))) {
        if (badLine) *badLine = number;
        return false;
      }
    }
    return true;
  }

  // Settings of the process: the file first, then the environment over it.
  // A setting that cannot be read is reported and left at its default:
  // the machine must come up even before main.
  void FromEnvironment() {
    // Start from the defaults, so that a reset also forgets what tests have set since the last
    // one.
    Defaults();
    if (const char* path = std::getenv("KV_SIM_MACHINE")) {
      std::ifstream file(path);
      if (!file) {
        std::fprintf(stderr, "simulated machine: cannot read %s\n", path);
      } else {
        std::stringstream text;
        text << file.rdbuf();
        std::istringstream lines(text.str());
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
          ++number;
          int bad = 0;
          // Each line is applied by itself so that a bad one does not stop those after it.
          // ApplyText would then call every line number 1, which is why the real number is counted
          // here.
          if (!ApplyText(line, &bad)) std::fprintf(stderr, "simulated machine: %s:%d not understood\n", path, number);
        }
      }
    }
    static const struct {
      const char* env;
      const char* key;
    } kEnv[] = {{"KV_SIM_WINDOWS", "windows"},
                {"KV_SIM_SERVICE_PACK", "service_pack"},
                {"KV_SIM_LANGUAGE", "language"},
                {"KV_SIM_PLAYER", "player"},
                {"KV_SIM_CLOCK_SPEED", "clock_speed"},
                {"KV_SIM_PLAYER_FACE", "player_face"},
                {"KV_SIM_PLAYER_PROTOCOL", "player_protocol"},
                {"KV_SIM_PLAYER_CHIP", "player_chip"},
                {"KV_SIM_PLAYER_RETURN_DELAY", "player_return_delay"},

                {"KV_SIM_USER_ADMIN", "user_admin"},
                {"KV_SIM_MESSAGE_BOX_ANSWERS", "message_box_answers"}};
    for (const auto& e : kEnv) {
      const char* v = std::getenv(e.env);
      // A variable that is not set is passed over and leaves the value from the file or the
      // defaults in place.
      if (v && !ApplyLine(e.key, Trim(v))) std::fprintf(stderr, "simulated machine: %s=%s not understood\n", e.env, v);
    }
  }
};

// Runs once, inside the initialisation of the static in Get, which C++ protects against several
// threads arriving together, so no lock is taken here.
Machine::Machine() : m_state(new State()) { m_state->FromEnvironment(); }

Machine& Machine::Get() {
  // Never destroyed: global objects of the program ask for it while they
  // are constructed and destroyed.
  static Machine* machine = new Machine();
  return *machine;
}

// Reads the settings file and the environment again, so changes made to them since the start take
// effect now.
void Machine::Reset() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  m_state->FromEnvironment();
}

// The lock is held for the whole text, so another thread cannot see it half applied. When false
// comes back, the lines before the bad one have already taken effect.
bool Machine::Apply(const std::string& text, int* badLine) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  return m_state->ApplyText(text, badLine);
}

// Returns a copy, like the other getters here, because a reference could be read after the lock is
// released.
WindowsVersion Machine::GetWindowsVersion() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  return m_state->version;
}

void Machine::SetWindowsVersion(const WindowsVersion& version) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  m_state->version = version;
}

uint16_t Machine::GetUserLanguage() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  return m_state->language;
}

void Machine::SetUserLanguage(uint16_t langId) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  m_state->language = langId;
}

std::string Machine::GetPlayer() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  return m_state->player;
}

void Machine::SetPlayer(const std::string& player) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  m_state->player = player;
}

PlayerSettings Machine::GetPlayerSettings() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  return m_state->playerSettings;
}

double Machine::GetClockSpeed() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  return m_state->clockSpeed;
}

// Zero, negative and NaN speeds are ignored. The clock notices a new speed only when it is next
// read, and counts the real time up to that reading at the old speed.
void Machine::SetClockSpeed(double speed) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  if (speed > 0) m_state->clockSpeed = speed;
}

// Removes and returns the oldest answer, so each one is used once; an empty string means that none
// is waiting.
std::string Machine::TakeMessageBoxAnswer() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  if (m_state->boxAnswers.empty()) return std::string();
  std::string answer = m_state->boxAnswers.front();
  m_state->boxAnswers.pop_front();
  return answer;
}

// Replaces the waiting answers. The words are not checked here, unlike those of the
// message_box_answers setting.
void Machine::SetMessageBoxAnswers(const std::vector<std::string>& answers) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  m_state->boxAnswers.assign(answers.begin(), answers.end());
}

bool Machine::IsUserAdmin() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  return m_state->userAdmin;
}

void Machine::SetUserAdmin(bool admin) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  m_state->userAdmin = admin;
}

// The name is matched without regard to case; an empty result means that no file is set for it.
std::string Machine::GetSystemModuleFile(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  auto it = m_state->systemModules.find(key);
  return it == m_state->systemModules.end() ? std::string() : it->second;
}

void Machine::SetSystemModuleFile(const std::string& name, const std::string& hostFile) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  // An empty file name removes the entry, which matches the getter's use of an empty string for
  // "not set".
  if (hostFile.empty())
    m_state->systemModules.erase(key);
  else
    m_state->systemModules[key] = hostFile;
}

int Machine::GetThreadLimit() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  return m_state->threadLimit;
}

void Machine::SetThreadLimit(int limit) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  // Negative limits are stored as -1, the same value as after a reset.
  m_state->threadLimit = limit < 0 ? -1 : limit;
}

// Sets the count and does not add to the failures still pending; 0 or a negative number cancels
// them.
void Machine::FailFileWrites(int count) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  m_state->failingFileWrites = count < 0 ? 0 : count;
}

// Each call that returns true uses up one failure, so ask once per write: after FailFileWrites(2)
// the answers are true, true, then false.
bool Machine::TakeFileWriteFailure() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  if (m_state->failingFileWrites == 0) return false;
  --m_state->failingFileWrites;
  return true;
}

// Kept apart from the failing writes, so both kinds can be pending at once.
void Machine::CorruptFileWrites(int count) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  m_state->corruptingFileWrites = count < 0 ? 0 : count;
}

bool Machine::TakeFileWriteCorruption() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  if (m_state->corruptingFileWrites == 0) return false;
  --m_state->corruptingFileWrites;
  return true;
}

void Machine::NoteFileFlush() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  ++m_state->fileFlushes;
}

uint64_t Machine::GetFileFlushes() {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  return m_state->fileFlushes;
}

namespace {
// Lowers only the module name, since Windows matches module names without case but export names
// exactly: "KERNEL32.DLL" and "Sleep" give "kernel32.dll!Sleep". The letters are converted by
// hand, so the locale has no effect.
std::string ExportKey(const std::string& module, const std::string& name) {
  std::string key;
  for (char c : module) key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return key + '!' + name;
}
}  // namespace

bool Machine::IsExportMissing(const std::string& module, const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  return m_state->missingExports.count(ExportKey(module, name)) != 0;
}

void Machine::SetExportMissing(const std::string& module, const std::string& name, bool missing) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  if (missing)
    m_state->missingExports.insert(ExportKey(module, name));
  else
    m_state->missingExports.erase(ExportKey(module, name));
}

bool Machine::KeyExists(const std::wstring& key) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  std::wstring c = Canonical(key);
  if (c.empty()) return false;
  // Roots are not in the map, yet they count as existing.
  return IsRoot(c) || m_state->keys.count(c) != 0;
}

void Machine::CreateKey(const std::wstring& key) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  m_state->Create(Canonical(key), key);
}

void Machine::DeleteKey(const std::wstring& key) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  m_state->Delete(key);
}

// Lists the direct children only, in the order of their upper-cased paths. An unknown key and a
// key without children both give an empty list.
std::vector<std::wstring> Machine::SubKeys(const std::wstring& key) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  std::vector<std::wstring> names;
  std::wstring c = Canonical(key);
  if (c.empty()) return names;
  std::wstring prefix = c + L'\\';
  // The map is sorted, so the paths that begin with the prefix lie together: start at the first
  // and stop at the first that differs.
  for (auto it = m_state->keys.lower_bound(prefix); it != m_state->keys.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    std::wstring rest = it->first.substr(prefix.size());
    // A separator in the rest marks a deeper key. Below HKEY_LOCAL_MACHINE\SOFTWARE, "FOO" is
    // listed and "FOO\BAR" is not.
    if (!rest.empty() && rest.find(L'\\') == std::wstring::npos)
      names.push_back(it->second.name.empty() ? rest : it->second.name);
  }
  return names;
}

bool Machine::GetValue(const std::wstring& key, const std::wstring& name, RegistryValue* out) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  // A path without a known root becomes an empty string, which is never a stored key, so it ends
  // as not found. The output is written only on success.
  auto k = m_state->keys.find(Canonical(key));
  if (k == m_state->keys.end()) return false;
  auto v = k->second.values.find(Upper(name));
  if (v == k->second.values.end()) return false;
  *out = v->second;
  return true;
}

void Machine::SetValue(const std::wstring& key, const std::wstring& name, const RegistryValue& value) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  m_state->Set(key, name, value);
}

// The key stays even when its last value is gone; a missing key or value is ignored.
void Machine::DeleteValue(const std::wstring& key, const std::wstring& name) {
  std::lock_guard<std::recursive_mutex> g(m_state->lock);
  auto k = m_state->keys.find(Canonical(key));
  if (k != m_state->keys.end()) k->second.values.erase(Upper(name));
}

// Type 1 is REG_SZ. The data includes the terminating zero, in the width of the host's wchar_t:
// "ab" takes 3 * sizeof(wchar_t) bytes.
RegistryValue Machine::StringValue(const std::wstring& text) {
  RegistryValue v;
  v.type = 1;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.c_str());
  v.data.assign(p, p + (text.size() + 1) * sizeof(wchar_t));
  return v;
}

// Type 4 is REG_DWORD. The bytes are written lowest first whatever the host's byte order:
// 0x01020304 is stored as 04 03 02 01.
RegistryValue Machine::DwordValue(uint32_t value) {
  RegistryValue v;
  v.type = 4;
  for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return v;
}

// Type 3 is REG_BINARY; the bytes are kept as given, and there may be none.
RegistryValue Machine::BinaryValue(const std::vector<uint8_t>& bytes) {
  RegistryValue v;
  v.type = 3;
  v.data = bytes;
  return v;
}

}  // namespace kvsim
