// The wizard's process-wide state: what the steps of one upgrade hand to each
// other (the PC's addresses, the adapter's address, the names of the transfer,
// the response buffer) and the firmware image the program carries. Every item
// lives until the process ends. The subsystems read and write it; the
// adapter's fields (web/) and the credentials (digest/) live with their owners.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform.h"
#include "state/image_format.h"

// ---- the adapter's web server and the PC's side of it --------------------------
inline constexpr std::uint16_t kFirstLocalHttpPort = 23456;
inline constexpr std::uint16_t kDeviceHttpPort = 80;
inline constexpr const char kStatusPagePath[] = "/admin/advanced";

// ---- sizes of the process-wide items ---------------------------------------------
inline constexpr int kLocalAddressCapacity = 8;
inline constexpr int kHostNameLength = 127;
inline constexpr std::size_t kResponseBufferSize = 131072;
inline constexpr int kResponseLimit = 131071;  // the zero byte after a full answer still fits
inline constexpr std::size_t kDeviceAddressTextSize = 63;  // at most 62 characters
inline constexpr std::size_t kTftpFileNameSize = 16;       // "/zem7fff.bin" and room to spare
inline constexpr std::size_t kUpgradePathSize = 128;

// ---- the firmware image ---------------------------------------------------
struct FirmwareImageRecord {
  const unsigned char* bytes;          // the whole image, valid for the life of the process
  std::uint32_t size;                  // as the resource reports it
  unsigned char header[kImageHeaderSize];  // a copy of the first 128 bytes
  char ProductDisplayName[kProductNameSize];
};
extern FirmwareImageRecord FirmwareImage;

// The model tag and the version text, read in place in the header copy.
inline const char* ModelTag() { return reinterpret_cast<const char*>(FirmwareImage.header); }
inline const char* FirmwareVersion() {
  return reinterpret_cast<const char*>(FirmwareImage.header + kVersionOffset);
}

// ---- process-wide state of the wizard ----------------------------------------
extern HINSTANCE ModuleInstance;
extern std::uint32_t LocalAddressList[kLocalAddressCapacity];  // host order, 0 ends the list
extern std::uint32_t ChosenLocalAddress;
extern std::uint32_t DeviceAddress;
extern char DeviceAddressText[kDeviceAddressTextSize];
extern char TftpFileName[kTftpFileNameSize];
extern char UpgradePath[kUpgradePathSize];
extern char ResponseBuffer[kResponseBufferSize];
extern char HostName[kHostNameLength + 1];

// Set when the upgrade command's request has returned, so that the listener
// thread does not start the verification while that exchange still runs.
bool UpgradeCommandReturned();
void MarkUpgradeCommandReturned();
