// The device web client: one HTTP exchange, status-page fields, the request runner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform.h"
#include "digest/digest.h"

inline constexpr std::size_t kDeviceFieldSize = 128;  // at most 127 characters
inline constexpr int kDeviceFieldMax = 127;

struct DeviceInfoRecord {
  char ProductName[kDeviceFieldSize];
  char MacAddress[kDeviceFieldSize];
  char SoftwareVersion[kDeviceFieldSize];
  char HardwareVersion[kDeviceFieldSize];
  char SerialNumber[kDeviceFieldSize];
};
extern DeviceInfoRecord DeviceInfo;

// The value after the first '>' (and any run of tags) that follows the label.
// Returns true when it wrote the field.
bool ExtractField(const char* text, const char* label, char* field, int max);

// What ClassifyResponse made of an answer's status line.
enum ResponseClass : int {
  kResponseNoStatus = -2,   // the text ends before a status code
  kResponseNotHttp11 = -1,  // the answer does not begin with "HTTP/1.1"
  kResponseOk = 0,          // status 200
  kResponseChallenge = 1,   // status 401 with a digest challenge the parser accepted (AuthState filled)
  kResponseOther = 2,       // any other status, and 401 without a usable challenge
};
ResponseClass ClassifyResponse(const char* text, AuthStateRecord* state);

// A TCP socket bound to the first free port from localPort (101 tried) and
// connected to the device. Fatal failure otherwise.
SOCKET ConnectToDevice(std::uint32_t localAddress, std::uint16_t localPort,
                       std::uint32_t deviceAddress, std::uint16_t devicePort);

// HttpExchange answers the byte count received (0 or more), or this when the
// device demands authentication. No other negative value occurs.
enum ExchangeResult : int { kExchangeNeedsAuthentication = -1 };

// One GET: kExchangeNeedsAuthentication, or the number of bytes received.
// An exchange that is given up while it waits for the answer closes its socket
// and returns 0 without reading what came: AuthState and DeviceInfo stay as they were.
int HttpExchange(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t deviceAddress,
                 std::uint16_t devicePort, const char* path, char* buffer, int limit);

// Gives up every exchange under way, on any thread: each ends within about
// 100 ms as if nothing had been received. Exchanges started later are not affected.
void AbandonExchangesUnderWay();

// ---- request runner -------------------------------------------------------------
struct RequestParams {
  std::uint32_t localAddress;
  std::uint16_t localPort;
  std::uint32_t deviceAddress;
  std::uint16_t devicePort;
  const char* path;
  char* buffer;
  int limit;
};

DWORD WINAPI RequestWorker(LPVOID params);

// Runs the exchange on a worker thread behind the "Connecting" dialog, with the
// authentication retry. Returns the byte count (0 or more); Cancel and fatal
// failures end the process inside.
int RunDeviceRequest(HINSTANCE instance, std::uint32_t localAddress, std::uint16_t localPort,
                     std::uint32_t deviceAddress, std::uint16_t devicePort, const char* path,
                     char* buffer, int limit);
