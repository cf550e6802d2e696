// The fleet's list file. Every line is judged on its own, so one pass reports
// all bad lines at once and the operator mends the file in one go.
#include "cli/fleet_list.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "common/text.h"
#include "digest/digest.h"
#include "ui/ui.h"
#include "web/web.h"

namespace {

// The address dialog's reasons, by ParseDottedQuad's result.
const char* AddressFault(int code) {
  switch (code) {
    case 1: return "a part is above 255";
    case 2: return "more than four parts";
    case 3: return "fewer than four parts";
    case 4: return "shorter than 7 or longer than 15 characters";
    default: return "a character other than a digit or '.'";
  }
}

// Splits a line into words at blanks and tabs, up to a # outside quotes; a
// value may be quoted (key="two words # three"). False when a quote is left open.
bool SplitWords(const std::string& line, std::vector<std::string>* words) {
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : line) {
    if (!quoted && c == '#') break;
    if (quoted) {
      if (c == '"') quoted = false;
      else word += c;
    } else if (c == '"') {
      quoted = true;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words->push_back(word);
  return !quoted;
}

// Empty when the address is good, else why not.
std::string CheckAddress(const std::string& text, std::uint32_t* address) {
  int code = ParseDottedQuad(text.c_str(), address);
  if (code == 0 && text.find('*') == std::string::npos) return "";
  if (code == 0) code = 5;
  return "\"" + text + "\" is not an IPv4 address (" + AddressFault(code) + ")";
}

struct Key {
  const char* name;
  std::string FleetEntry::*field;
  std::size_t longest;  // the program's own field size less its zero
  bool address;
};
const Key kKeys[] = {
    {"local", &FleetEntry::local, kDottedQuadSize - 1, true},
    {"product", &FleetEntry::product, kDeviceFieldSize - 1, false},
    {"user", &FleetEntry::user, kAuthTextSize - 1, false},
};

// One line without its comment: an entry, or the fault that stops it.
std::string ParseLine(const std::string& line, FleetEntry* entry, std::uint32_t* device) {
  std::vector<std::string> words;
  if (!SplitWords(line, &words)) return "a quote is not closed";
  if (words.empty()) return "";
  if (words[0].find('=') != std::string::npos) return "the line must begin with the device address, not \"" + words[0] + "\"";
  std::string fault = CheckAddress(words[0], device);
  if (!fault.empty()) return fault;
  entry->device = words[0];
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::size_t equals = words[i].find('=');
    if (equals == std::string::npos) return "\"" + words[i] + "\" is not KEY=VALUE (keys: local, product, user)";
    std::string name = words[i].substr(0, equals), value = words[i].substr(equals + 1);
    const Key* key = nullptr;
    for (const Key& k : kKeys) {
      if (name == k.name) key = &k;
    }
    if (key == nullptr) return "unknown key \"" + name + "\" (keys: local, product, user)";
    std::string& field = entry->*(key->field);
    if (!field.empty()) return name + "= given twice";
    if (value.empty()) return name + "= has no value";
    if (value.size() > key->longest) {
      return name + "= is longer than " + std::to_string(key->longest) + " characters";
    }
    if (key->address) {
      std::uint32_t ignored;
      fault = CheckAddress(value, &ignored);
      if (!fault.empty()) return "local=" + fault;
    }
    field = value;
  }
  return "";
}

}  // namespace

int ParseFleetList(const std::string& text, std::vector<FleetEntry>* entries, std::vector<FleetListFault>* faults) {
  std::map<std::uint32_t, int> lineOfDevice;
  std::istringstream in(text);
  std::string line;
  int number = 0, count = 0;
  while (std::getline(in, line)) {
    ++number;
    FleetEntry entry;
    entry.line = number;
    std::uint32_t device = 0;
    std::string fault = ParseLine(line, &entry, &device);
    if (fault.empty() && entry.device.empty()) continue;  // blank or only a comment
    if (fault.empty()) {
      auto earlier = lineOfDevice.find(device);
      if (earlier != lineOfDevice.end()) {
        fault = "device " + entry.device + " is already on line " + std::to_string(earlier->second);
      } else {
        lineOfDevice[device] = number;
      }
    }
    if (!fault.empty()) {
      faults->push_back({number, fault});
      ++count;
    } else {
      entries->push_back(entry);
    }
  }
  return count;
}

int ReadFleetList(const char* path, std::vector<FleetEntry>* entries, std::vector<FleetListFault>* faults,
                  std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = std::string("cannot read the list file ") + path;
    return -1;
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  if (file.bad()) {
    *error = std::string("cannot read the list file ") + path;
    return -1;
  }
  std::string text = contents.str();
  if (text.find('\0') != std::string::npos) {
    *error = std::string(path) + " is not a text file (it holds a zero byte)";
    return -1;
  }
  return ParseFleetList(text, entries, faults);
}
