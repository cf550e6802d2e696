// HTTP digest authentication: the one authentication record, the challenge
// parser and the Authorization line. The arithmetic behind the line (MD5, the
// RFC 2617 digests) stays inside digest/, in digest/digest_calc.h.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kAuthTextSize = 128;  // at most 127 characters
inline constexpr std::size_t kAuthShortSize = 16;  // qop and algorithm: at most 15

struct AuthStateRecord {
  std::uint32_t nonceCount;
  char lastNonce[kAuthTextSize];
  char nonce[kAuthTextSize];
  char cnonce[kAuthTextSize];
  char username[kAuthTextSize];
  char password[kAuthTextSize];
  char realm[kAuthTextSize];
  char qop[kAuthShortSize];
  char algorithm[kAuthShortSize];
  char uri[kAuthTextSize];
  char opaque[kAuthTextSize];
};
extern AuthStateRecord AuthState;

enum ChallengeResult : int {
  kChallengeAccepted = 0,  // realm and nonce found; the record holds the challenge
  kChallengeUnusable = 1,  // one of them missing, or a value refused (see digest/challenge.cpp)
};
// Reads the challenge that begins at "WWW-Authenticate:" into the record.
ChallengeResult ParseDigestChallenge(const char* text, AuthStateRecord* state);

// The longest line BuildAuthorizationHeader writes, CR LF included.
inline constexpr std::size_t kAuthorizationLineMax = 1024;
// Writes the whole Authorization line, CR LF included, at `out` (room for
// kAuthorizationLineMax bytes and a zero) and returns its length in bytes.
int BuildAuthorizationHeader(AuthStateRecord* state, const char* path, char* out);
