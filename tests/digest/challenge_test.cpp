// Reading a challenge into the authentication record: which fields change,
// which stay, and that no value is ever written past its field.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/random.h"
#include "common/text.h"
#include "digest/digest.h"
#include "tests/digest/auth_record.h"

namespace {

// The record followed by bytes that must stay untouched.
struct GuardedRecord {
  // The record comes first and guard directly after it, so a value written past the end of the
  // record's last field lands in guard. The Table test fills guard with 0xa5 and checks every byte
  // after each parse.
  AuthStateRecord record;
  unsigned char guard[256];
};

// Zero leaves the record all zero bytes, as at start-up. Earlier fills it through FillEarlier, so
// a field that was kept can be told apart from one that was cleared.
enum class Start { Zero, Earlier };

using digesttest::FillEarlier;

using Text = std::optional<std::string>;  // nullopt: the field keeps its earlier value

// One table row holds the challenge text, the expected result and the value each field must hold
// afterwards. A nullopt, written {}, means the field must still equal its value before the parse.
struct ChallengeCase {
  const char* name;
  Start start;
  std::string text;
  ChallengeResult result;
  // lastNonce is checked apart from nonce so that a case shows whether the parse took the nonce as
  // new.
  Text realm, nonce, lastNonce;
  // nullopt keeps the earlier count, and 0u means the count was reset. In SameNonceKeepsCount, 5u
  // means the count FillEarlier set survived, because the nonce "oldnonce" came again.
  std::optional<std::uint32_t> nonceCount;
  // When true, cnonce must be a freshly drawn value that passes IsShortHex. When false, it must
  // still equal its earlier value, which is "zz" for Start::Earlier.
  bool cnonceDrawn;
  Text algorithm, qop, opaque;
};

// k127 is the longest realm accepted (RealmOf127Fits). k128, one character more, is refused as a
// realm, a nonce and an opaque.
const std::string k127(127, 'r');
const std::string k128(128, 'r');

// Length limits are shown by pairs of cases. "auth,auth-int,x" is 15 characters and is accepted,
// while "auth,auth-int,xy" is 16 and is refused. A refused case that leaves realm as nullopt
// expects the whole record unchanged. NonceMissingChangesOnlyRealm and OtherSchemeLacksNonce
// instead expect the realm to be taken even though the nonce is missing.
const ChallengeCase kCases[] = {
    {"NewNonce", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"ZEM\", nonce=\"n2\", algorithm=\"MD5-sess\", qop=\"auth\", opaque=\"op\"\r\n",
     kChallengeAccepted, "ZEM", "n2", "n2", 0u, true, "MD5-sess", "auth", "op"},
    {"SameNonceKeepsCount", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"ZEM\", nonce=\"oldnonce\", qop=\"auth\"\r\n", kChallengeAccepted, "ZEM",
     "oldnonce", "oldnonce", 5u, true, "", "auth", ""},
    {"FirstAfterStartUp", Start::Zero, "WWW-Authenticate: Digest realm=\"ZEM\", nonce=\"abc\"\r\n", kChallengeAccepted,
     "ZEM", "abc", "abc", 0u, true, "", "", ""},
    {"RealmAndNonceOnlyClearsTheRest", Start::Earlier, "WWW-Authenticate: Digest realm=\"R\", nonce=\"N\"\r\n\r\n",
     kChallengeAccepted, "R", "N", "N", 0u, true, "", "", ""},
    {"RealmMissingChangesNothing", Start::Earlier, "WWW-Authenticate: Digest nonce=\"n2\", qop=\"auth\"\r\n",
     kChallengeUnusable, {}, {}, {}, {}, false, {}, {}, {}},
    {"NonceMissingChangesOnlyRealm", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"ZEM\", qop=\"auth-int\", opaque=\"o\"\r\n", kChallengeUnusable, "ZEM", {}, {},
     {}, false, {}, {}, {}},
    {"OtherSchemeLacksNonce", Start::Earlier, "WWW-Authenticate: Basic realm=\"ZEM\"\r\n", kChallengeUnusable, "ZEM",
     {}, {}, {}, false, {}, {}, {}},
    {"EmptyQuotedValues", Start::Earlier, "WWW-Authenticate: Digest realm=\"\", nonce=\"\", opaque=\"\"\r\n",
     kChallengeAccepted, "", "", "", 0u, true, "", "", ""},
    {"EmptyNonceAfterStartUpIsNoNewNonce", Start::Zero, "WWW-Authenticate: Digest realm=\"\", nonce=\"\"",
     kChallengeAccepted, "", "", "", 0u, true, "", "", ""},
    {"UnterminatedValueRunsToTheEnd", Start::Earlier, "WWW-Authenticate: Digest realm=\"ZEM\", nonce=\"abc <p>end",
     kChallengeAccepted, "ZEM", "abc <p>end", "abc <p>end", 0u, true, "", "", ""},
    {"UnquotedAlgorithmIsAbsent", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"ZEM\", nonce=\"n2\", algorithm=MD5\r\n", kChallengeAccepted, "ZEM", "n2", "n2",
     0u, true, "", "", ""},
    {"QopListKeptWhole", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"ZEM\", nonce=\"n2\", qop=\"auth,auth-int\"\r\n", kChallengeAccepted, "ZEM", "n2",
     "n2", 0u, true, "", "auth,auth-int", ""},
    {"AnyOrderAndOtherHeadersBetween", Start::Earlier,
     "WWW-Authenticate: Digest opaque=\"op\"\r\nServer: zem\r\nX-Qop: qop=\"auth\"\r\n\r\n"
     "<p>nonce=\"n3\" algorithm=\"MD5\" realm=\"body\"</p>",
     kChallengeAccepted, "body", "n3", "n3", 0u, true, "MD5", "auth", "op"},
    {"LongerNameEndingInNonceCountsWhenFirst", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"ZEM\", cnonce=\"first\", nonce=\"second\"\r\n", kChallengeAccepted, "ZEM",
     "first", "first", 0u, true, "", "", ""},
    {"BackslashCopiedAsIs", Start::Earlier, "WWW-Authenticate: Digest realm=\"a\\b\", nonce=\"n\\\"",
     kChallengeAccepted, "a\\b", "n\\", "n\\", 0u, true, "", "", ""},
    {"RealmOf127Fits", Start::Earlier, "WWW-Authenticate: Digest realm=\"" + k127 + "\", nonce=\"n2\"",
     kChallengeAccepted, k127, "n2", "n2", 0u, true, "", "", ""},
    {"QopOf15Fits", Start::Earlier, "WWW-Authenticate: Digest realm=\"R\", nonce=\"n2\", qop=\"auth,auth-int,x\"",
     kChallengeAccepted, "R", "n2", "n2", 0u, true, "", "auth,auth-int,x", ""},
    // Overlong values: the challenge is refused and the record keeps every earlier value.
    {"OverlongRealmRefused", Start::Earlier, "WWW-Authenticate: Digest realm=\"" + k128 + "\", nonce=\"n2\"",
     kChallengeUnusable, {}, {}, {}, {}, false, {}, {}, {}},
    {"OverlongRealmWithoutNonceRefused", Start::Earlier, "WWW-Authenticate: Digest realm=\"" + k128 + "\"",
     kChallengeUnusable, {}, {}, {}, {}, false, {}, {}, {}},
    {"OverlongNonceRefused", Start::Earlier, "WWW-Authenticate: Digest realm=\"R\", nonce=\"" + k128 + "\"",
     kChallengeUnusable, {}, {}, {}, {}, false, {}, {}, {}},
    {"OverlongUnterminatedNonceRefused", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"R\", nonce=\"" + std::string(5000, 'n'), kChallengeUnusable, {}, {}, {}, {},
     false, {}, {}, {}},
    {"OverlongQopRefused", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"R\", nonce=\"n2\", qop=\"auth,auth-int,xy\"", kChallengeUnusable, {}, {}, {}, {},
     false, {}, {}, {}},
    {"OverlongAlgorithmRefused", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"R\", nonce=\"n2\", algorithm=\"MD5-sess-and-more\"", kChallengeUnusable, {}, {},
     {}, {}, false, {}, {}, {}},
    {"OverlongOpaqueRefused", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"R\", nonce=\"n2\", opaque=\"" + k128 + "\"", kChallengeUnusable, {}, {}, {}, {},
     false, {}, {}, {}},
    // Values go back verbatim in the Authorization line: one holding a control
    // character (CR or LF above all) is refused like an overlong one.
    {"RealmWithLineBreaksRefused", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"a\r\nX-Injected: 1\r\n\", nonce=\"n2\"", kChallengeUnusable, {}, {}, {}, {},
     false, {}, {}, {}},
    {"RealmWithLineFeedWithoutNonceRefused", Start::Earlier, "WWW-Authenticate: Digest realm=\"a\nb\"",
     kChallengeUnusable, {}, {}, {}, {}, false, {}, {}, {}},
    {"NonceWithLineFeedRefused", Start::Earlier, "WWW-Authenticate: Digest realm=\"R\", nonce=\"n\n2\"",
     kChallengeUnusable, {}, {}, {}, {}, false, {}, {}, {}},
    {"UnterminatedNonceThroughTheLineEndRefused", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"ZEM\", nonce=\"abc\r\n\r\n<p>", kChallengeUnusable, {}, {}, {}, {}, false, {},
     {}, {}},
    {"OpaqueWithCarriageReturnRefused", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"R\", nonce=\"n2\", opaque=\"o\rp\"", kChallengeUnusable, {}, {}, {}, {}, false,
     {}, {}, {}},
    {"AlgorithmWithTabRefused", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"R\", nonce=\"n2\", algorithm=\"MD5\t\"", kChallengeUnusable, {}, {}, {}, {},
     false, {}, {}, {}},
    {"QopWithControlRefused", Start::Earlier, "WWW-Authenticate: Digest realm=\"R\", nonce=\"n2\", qop=\"auth\x01\"",
     kChallengeUnusable, {}, {}, {}, {}, false, {}, {}, {}},
    {"OpaqueWithDeleteRefused", Start::Earlier, "WWW-Authenticate: Digest realm=\"R\", nonce=\"n2\", opaque=\"o\x7f\"",
     kChallengeUnusable, {}, {}, {}, {}, false, {}, {}, {}},
    {"ControlInAnIgnoredParameterDoesNotCount", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"R\", nonce=\"n2\", domain=\"/a\r\n\"", kChallengeAccepted, "R", "n2", "n2", 0u,
     true, "", "", ""},
    {"BlanksAndHighBytesAreNoControls", Start::Earlier,
     "WWW-Authenticate: Digest realm=\"ZEM Admin \xe9\xff\", nonce=\"n 2\"", kChallengeAccepted, "ZEM Admin \xe9\xff",
     "n 2", "n 2", 0u, true, "", "", ""},
};

// Accepts only what a drawn client nonce may look like: 1 to 4 lowercase hex digits, no leading
// zero, and a value of at most 0x7fff. For example, "1a3" and "0" pass, while "0a", "8000" and the
// earlier "zz" fail.
bool IsShortHex(const char* text) {
  std::size_t n = std::strlen(text);
  if (n < 1 || n > 4) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  }
  // A lone "0" passes here because n is 1, so the leading-zero rule only rejects longer texts.
  if (n > 1 && text[0] == '0') return false;  // no leading zeros
  // At most 4 hex digits always fit in an unsigned long. The bound therefore cuts exactly the
  // 4-digit values from "8000" upward.
  return std::strtoul(text, nullptr, 16) <= 0x7fff;
}

// The expected text is the case's value, or the field's value before the parse when the case gave
// nullopt. The name labels the failure.
void ExpectField(const char* name, const char* field, const Text& expected, const char* earlier) {
  EXPECT_EQ(expected.value_or(earlier), std::string(field)) << name;
}

TEST(ParseDigestChallengeTest, Table) {
  // A fixed seed makes the drawn client nonces the same on every run.
  SeedSharedRandom(1);
  for (const ChallengeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    GuardedRecord guarded;
    // The whole struct is zeroed first, so padding and the Start::Zero record are known. Only then
    // is guard set to 0xa5.
    std::memset(&guarded, 0, sizeof guarded);
    std::memset(guarded.guard, 0xa5, sizeof guarded.guard);
    AuthStateRecord& state = guarded.record;
    if (c.start == Start::Earlier) FillEarlier(&state);
    // A full copy taken before the parse. It supplies the expected values for nullopt fields and
    // the bytes compared for refused challenges.
    const AuthStateRecord before = state;

    EXPECT_EQ(c.result, ParseDigestChallenge(c.text.c_str(), &state));

    ExpectField("realm", state.realm, c.realm, before.realm);
    ExpectField("nonce", state.nonce, c.nonce, before.nonce);
    ExpectField("lastNonce", state.lastNonce, c.lastNonce, before.lastNonce);
    EXPECT_EQ(c.nonceCount.value_or(before.nonceCount), state.nonceCount) << "nonceCount";
    ExpectField("algorithm", state.algorithm, c.algorithm, before.algorithm);
    ExpectField("qop", state.qop, c.qop, before.qop);
    ExpectField("opaque", state.opaque, c.opaque, before.opaque);
    // cnonce is either redrawn or left alone, so each case states which of the two it expects.
    if (c.cnonceDrawn) {
      EXPECT_TRUE(IsShortHex(state.cnonce)) << "cnonce \"" << state.cnonce << "\"";
    } else {
      EXPECT_STREQ(before.cnonce, state.cnonce) << "cnonce";
    }
    // A challenge never carries username, password or uri, so every case expects them unchanged.
    EXPECT_STREQ(before.username, state.username);
    EXPECT_STREQ(before.password, state.password);
    EXPECT_STREQ(before.uri, state.uri);
    // This runs only when realm is nullopt, because the refused cases that take the realm would
    // fail a byte-for-byte comparison.
    if (c.result == kChallengeUnusable && !c.realm) {
      EXPECT_EQ(0, std::memcmp(&before, &state, sizeof state)) << "a refused challenge leaves the record untouched";
    }
    // ASSERT ends the test at the first changed guard byte and reports its offset.
    for (std::size_t i = 0; i < sizeof guarded.guard; ++i) {
      ASSERT_EQ(0xa5, guarded.guard[i]) << "written past the record at byte " << i;
    }
  }
}

// Over many parses the client nonce covers the generator's whole range in
// 1 to 4 digits, and a parse with the same nonce draws it anew.
TEST(ParseDigestChallengeTest, ClientNonceIsDrawnOnEveryParse) {
  AuthStateRecord state;
  std::memset(&state, 0, sizeof state);
  // Every parse sees the same nonce.
  const char text[] = "WWW-Authenticate: Digest realm=\"ZEM\", nonce=\"same\"";
  SeedSharedRandom(7);
  std::string previous;
  int changes = 0;
  // The nonce never changes, so each pass must keep lastNonce as "same" and nonceCount at 0 from
  // the zeroed start, while still drawing a cnonce.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(kChallengeAccepted, ParseDigestChallenge(text, &state));
    ASSERT_TRUE(IsShortHex(state.cnonce)) << "cnonce \"" << state.cnonce << "\"";
    // previous starts empty, so the first parse counts as a change. More than 100 of the 200
    // parses must differ from the parse before.
    if (previous != state.cnonce) ++changes;
    previous = state.cnonce;
    ASSERT_STREQ("same", state.lastNonce);
    ASSERT_EQ(0u, state.nonceCount);
  }
  EXPECT_GT(changes, 100);
}

// Every request parses its challenge on a worker thread of its own. The client
// nonce must come from the one generator of the process: a runtime whose
// rand() state is per thread gives each fresh thread the same first value.
TEST(ParseDigestChallengeTest, ClientNonceDiffersBetweenFreshThreads) {
  // One seed for the shared generator is set before any worker starts.
  SeedSharedRandom(7);
  std::set<std::string> drawn;
  for (int i = 0; i < 20; ++i) {
    AuthStateRecord state;
    std::memset(&state, 0, sizeof state);
    // state is captured by reference. join finishes the worker before the main thread reads state.
    std::thread worker([&state] {
      EXPECT_EQ(kChallengeAccepted,
                ParseDigestChallenge("WWW-Authenticate: Digest realm=\"ZEM\", nonce=\"same\"", &state));
    });
    worker.join();
    EXPECT_TRUE(IsShortHex(state.cnonce)) << "cnonce \"" << state.cnonce << "\"";
    // Being a set, drawn counts only distinct client nonces. At least 11 distinct values out of 20
    // threads are required.
    drawn.insert(state.cnonce);
  }
  EXPECT_GT(drawn.size(), 10u) << "the worker threads drew the same client nonces";
}

// The runner's view: a count raised by authorised requests survives a repeat
// of the same nonce and goes back to 0 with a new one.
TEST(ParseDigestChallengeTest, CountFollowsTheNonce) {
  AuthStateRecord state;
  std::memset(&state, 0, sizeof state);
  ASSERT_EQ(kChallengeAccepted, ParseDigestChallenge("WWW-Authenticate: Digest realm=\"Z\", nonce=\"a\"", &state));
  // The count is set by hand to 3, as authorised requests under nonce "a" would raise it.
  state.nonceCount = 3;
  // The same nonce "a" comes again, so the count must stay 3.
  ASSERT_EQ(kChallengeAccepted, ParseDigestChallenge("WWW-Authenticate: Digest realm=\"Z\", nonce=\"a\"", &state));
  EXPECT_EQ(3u, state.nonceCount);
  // A new nonce "b" must reset the count to 0 and become lastNonce.
  ASSERT_EQ(kChallengeAccepted, ParseDigestChallenge("WWW-Authenticate: Digest realm=\"Z\", nonce=\"b\"", &state));
  EXPECT_EQ(0u, state.nonceCount);
  EXPECT_STREQ("b", state.lastNonce);
}

}  // namespace
