// The top of the program: start-up, the loading of the firmware image and the
// fixed sequence of one upgrade. The state the steps share is in state/state.h.
#pragma once

#include <cstdint>

#include "common/platform.h"
#include "state/state.h"

inline constexpr const char kUpgradePathFormat[] = "/admin/upgrade?tftp://%u.%u.%u.%u:%u%s";
inline constexpr int kIdlePauseMs = 10;

// Locates, loads and identifies the embedded image. A missing or damaged image
// (which the build prevents) is a fatal failure.
void LoadFirmwareImage();
// Its last step: checks the image and, when it is usable, makes it the
// FirmwareImage (bytes, size, header copy, display name). Otherwise returns
// what is wrong with it (FirmwareImageFault) and leaves the record alone.
const char* UseFirmwareImage(const unsigned char* bytes, std::uint32_t size);

// ---- start-up and the sequence ----------------------------------------------
void InitializeUpgrade();
int UpgradeMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showState);
