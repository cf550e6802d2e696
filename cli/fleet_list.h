// The list file of a fleet: one adapter per line, the device's address first,
// then optionally local=, product= and user=; # starts a comment.
//
//   10.77.1.2
//   10.77.1.3  local=10.77.0.1 product=zem4200 user=admin   # the bench unit
//   10.77.1.4  product="ZEM 4200 S"
#pragma once

#include <string>
#include <vector>

struct FleetEntry {
  int line = 0;         // its line in the file, from 1
  std::string device;   // as written: the child gets exactly this text
  std::string local;    // empty: the fleet's --local, or the address dialog's choice
  std::string product;  // empty: the fleet's --product / --any-product
  std::string user;     // empty: the fleet's --user, or "admin"
};

struct FleetListFault {
  int line = 0;
  std::string text;  // what is wrong with it, for "FILE:LINE: TEXT"
};

// Reads every line of text. Entries come back in file order; every bad line
// (bad address, unknown or repeated key, empty or overlong value, a device
// already listed) adds one fault. Returns the number of faults.
int ParseFleetList(const std::string& text, std::vector<FleetEntry>* entries, std::vector<FleetListFault>* faults);

// ParseFleetList over a file's contents. -1 with *error set when it cannot be read.
int ReadFleetList(const char* path, std::vector<FleetEntry>* entries, std::vector<FleetListFault>* faults,
                  std::string* error);
