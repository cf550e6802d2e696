// Authentication records for the tests: one as a challenge and the operator
// leave it, built from its fields, and the earlier record that the challenge
// tests and the challenge fuzz target start from.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/text.h"
#include "digest/digest.h"

namespace digesttest {

// What a record holds after a challenge was taken and credentials were typed.
struct AuthFields {
  std::uint32_t nonceCount;
  const char* nonce;
  const char* cnonce;
  const char* realm;
  const char* qop;        // "" for none
  const char* algorithm;  // "" for none
  const char* opaque;     // "" for none
  const char* username;
  const char* password;
};

// The record with these fields; lastNonce equals nonce, as a parse leaves it,
// and uri is empty until a request names one.
inline AuthStateRecord AuthRecord(const AuthFields& f) {
  AuthStateRecord state;
  std::memset(&state, 0, sizeof state);
  state.nonceCount = f.nonceCount;
  CopyText(state.lastNonce, f.nonce);
  CopyText(state.nonce, f.nonce);
  CopyText(state.cnonce, f.cnonce);
  CopyText(state.realm, f.realm);
  CopyText(state.qop, f.qop);
  CopyText(state.algorithm, f.algorithm);
  CopyText(state.opaque, f.opaque);
  CopyText(state.username, f.username);
  CopyText(state.password, f.password);
  return state;
}

inline void FillEarlier(AuthStateRecord* state) {
  state->nonceCount = 5;
  CopyText(state->lastNonce, "oldnonce");
  CopyText(state->nonce, "oldnonce");
  CopyText(state->cnonce, "zz");  // not hex: shows whether a cnonce was drawn
  CopyText(state->username, "admin");
  CopyText(state->password, "secret");
  CopyText(state->realm, "oldrealm");
  CopyText(state->qop, "auth");
  CopyText(state->algorithm, "MD5");
  CopyText(state->uri, "/admin/advanced");
  CopyText(state->opaque, "oldopaque");
}

}  // namespace digesttest
