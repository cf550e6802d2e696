// The arithmetic behind the Authorization line: MD5, hex digests and the
// RFC 2617 computations. Internal to digest/ (and its tests); the rest of the
// program meets digest authentication only through digest/digest.h.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- MD5 ----------------------------------------------------------------------
struct MD5Context {
  std::uint32_t state[4];
  std::uint32_t count[2];  // bits, low word first
  unsigned char buffer[64];
};
void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* bytes, std::size_t length);
// Writes the 16-byte digest and clears the context.
void MD5Final(unsigned char digest[16], MD5Context* context);

inline constexpr std::size_t kHashHexSize = 33;
typedef char HashHex[kHashHexSize];

void CvtHex(const unsigned char digest[16], HashHex hex);
void DigestCalcHA1(const char* algorithm, const char* username, const char* realm,
                   const char* password, const char* nonce, const char* cnonce, HashHex sessionKey);
void DigestCalcResponse(const HashHex ha1, const char* nonce, const char* nonceCount,
                        const char* cnonce, const char* qop, const char* method, const char* uri,
                        const char* entityBody, HashHex response);
void ComputeDigestResponse(const char* nonce, const char* cnonce, const char* username,
                           const char* realm, const char* password, const char* algorithm,
                           const char* nonceCount, const char* method, const char* qop,
                           const char* uri, const char* entityBody, HashHex response);
