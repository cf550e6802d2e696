// Status-page fields and the classification of the adapter's answers, over
// small page fixtures.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"
#include "web/web.h"

namespace {

// One row of the ExtractField table: the page text, the label to look for, whether the call
// reports a write, and the expected buffer contents.
struct ExtractCase {
  const char* name;
  std::string text;
  const char* label;
  bool written;
  std::string field;  // the field afterwards; it held "OLD" before
};

// Longer than the 127 characters the expected values are cut to, so the "CutAt127" rows show the
// cut both before a tag and at the end of the text.
const std::string k300(300, 'v');

// The expected values place the value after the first '>' that follows the first occurrence of the
// label, up to the next '<' or the end. For example, in LineFeedBetweenTagsIsTheValue the '>' of
// "</td>" is followed by "\n<td>", so the value is "\n".
const ExtractCase kExtractCases[] = {
    {"ValueAfterARunOfTags", "<tr><td>Software Version:</td><td>2.4.6</td></tr>", "Software Version:", true,
     "2.4.6"},
    {"LineFeedBetweenTagsIsTheValue", "<td>Product Name:</td>\n<td>ZEM-200</td>", "Product Name:", true, "\n"},
    {"NoClosingBracketAfterLabel", "<td>MAC Address: 00:11:22", "MAC Address:", false, "OLD"},
    {"BracketIsTheLastCharacter", "<td>MAC Address:</td>", "MAC Address:", true, ""},
    {"LongValueCutAt127", "Serial Number:<td>" + k300 + "</td>", "Serial Number:", true, std::string(127, 'v')},
    {"ValueRunsToTheEnd", "Hardware Version:<b>rev C", "Hardware Version:", true, "rev C"},
    {"LongValueToTheEndCutAt127", "Hardware Version:<b>" + k300, "Hardware Version:", true, std::string(127, 'v')},
    {"FirstOccurrenceDecides", "Serial Number:<td>first</td> Serial Number:<td>second</td>", "Serial Number:", true,
     "first"},
    {"LabelInsideALongerLabel", "<td>Device Serial Number:</td><td>SN42</td>", "Serial Number:", true, "SN42"},
    {"LabelInTheHeaderBlock",
     "HTTP/1.1 200 OK\r\nX-Note: Software Version: <x>from-header\r\n\r\n"
     "<td>Software Version:</td><td>9.9</td>",
     "Software Version:", true, "from-header\r\n\r\n"},
    {"PlainTextBeforeATagIsPassedOver", "Product Name: skipped<br>ZEM-200</td>", "Product Name:", true, "ZEM-200"},
    {"LabelAbsentKeepsTheField", "<td>Model:</td><td>ZEM</td>", "Product Name:", false, "OLD"},
    {"LabelIsCaseSensitive", "<td>product name:</td><td>ZEM</td>", "Product Name:", false, "OLD"},
    {"CharacterReferencesCopiedAsTheyStand", "MAC Address:<td>&nbsp;00&amp;11</td>", "MAC Address:", true,
     "&nbsp;00&amp;11"},
};

TEST(ExtractFieldTest, Table) {
  for (const ExtractCase& c : kExtractCases) {
    // The 32 extra bytes act as a guard zone beyond kDeviceFieldSize; ExtractField is given only
    // kDeviceFieldMax as its limit.
    char field[kDeviceFieldSize + 32];
    // Every byte starts as '#', so a write past the field shows up in the guard loop below.
    std::memset(field, '#', sizeof field);
    // Seeds "OLD" so that rows expecting no write can check the field kept its contents.
    CopyText(field, kDeviceFieldSize, "OLD");
    EXPECT_EQ(c.written, ExtractField(c.text.c_str(), c.label, field, kDeviceFieldMax)) << c.name;
    // The std::string stops at the first terminator, so the row's value must be followed by one
    // inside the field, not by the '#' bytes.
    EXPECT_EQ(c.field, std::string(field)) << c.name;
    for (std::size_t i = kDeviceFieldSize; i < sizeof field; ++i) {
      ASSERT_EQ('#', field[i]) << c.name << ": written past the field at byte " << i;
    }
  }
}

struct ClassifyCase {
  const char* name;
  const char* text;
  ResponseClass code;
};

// The expected codes require "HTTP/1.1" in that case, any one character after it, then blanks or
// tabs, and only three status digits compared ("2001" counts as 200). A 401 is a challenge only
// when the case-sensitive header name appears anywhere, even in the body, with both realm and
// nonce.
const ClassifyCase kClassifyCases[] = {
    {"Status200", "HTTP/1.1 200 OK\r\n\r\n<html>", kResponseOk},
    {"TabBlankTabBefore200", "HTTP/1.1\t \t200 OK\r\n", kResponseOk},
    {"AnyCharacterAfterTheVersion", "HTTP/1.1x200 OK\r\n", kResponseOk},
    {"OnlyThreeDigitsCompared", "HTTP/1.1 2001 Odd\r\n", kResponseOk},
    {"Http10", "HTTP/1.0 200 OK\r\n", kResponseNotHttp11},
    {"LowerCaseVersion", "http/1.1 200 OK\r\n", kResponseNotHttp11},
    {"Empty", "", kResponseNotHttp11},
    {"VersionOnly", "HTTP/1.1", kResponseNoStatus},
    {"VersionAndOneBlank", "HTTP/1.1 ", kResponseNoStatus},
    {"VersionAndBlanks", "HTTP/1.1 \t  ", kResponseNoStatus},
    {"OtherStatus", "HTTP/1.1 404 Not Found\r\n\r\n", kResponseOther},
    {"Challenge", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"ZEM\", nonce=\"abc\"\r\n\r\n",
     kResponseChallenge},
    {"ChallengeOnlyInTheBody",
     "HTTP/1.1 401 Unauthorized\r\n\r\n<p>WWW-Authenticate: Digest realm=\"ZEM\" nonce=\"abc\"</p>",
     kResponseChallenge},
    {"HeaderNameInOtherCase",
     "HTTP/1.1 401 Unauthorized\r\nWww-Authenticate: Digest realm=\"ZEM\", nonce=\"abc\"\r\n\r\n", kResponseOther},
    {"ChallengeWithoutNonce", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"ZEM\"\r\n\r\n",
     kResponseOther},
    {"ChallengeWithoutRealm", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"abc\"\r\n\r\n",
     kResponseOther},
    {"NoChallengeHeader", "HTTP/1.1 401 Unauthorized\r\n\r\n", kResponseOther},
};

TEST(ClassifyResponseTest, Table) {
  for (const ClassifyCase& c : kClassifyCases) {
    AuthStateRecord state;
    // Zeroed, so the nonce check sees only what ClassifyResponse stored.
    std::memset(&state, 0, sizeof state);
    EXPECT_EQ(c.code, ClassifyResponse(c.text, &state)) << c.name;
    // Only challenge rows are expected to fill the nonce; the other rows leave it unchecked.
    if (c.code == kResponseChallenge) {
      EXPECT_STREQ("abc", state.nonce) << c.name << ": the challenge was read";
    }
  }
}

// The parser gets the text from the header name on, so parameters that stand
// before it (here in the reason phrase) are not seen.
TEST(ClassifyResponseTest, ParserStartsAtTheHeaderName) {
  // The same state is reused by both calls below.
  AuthStateRecord state;
  std::memset(&state, 0, sizeof state);
  // realm="early" stands before the header name, so with only a nonce after it the answer is not a
  // challenge.
  EXPECT_EQ(kResponseOther,
            ClassifyResponse("HTTP/1.1 401 realm=\"early\"\r\nWWW-Authenticate: Digest nonce=\"abc\"\r\n", &state));
  EXPECT_EQ(kResponseChallenge,
            ClassifyResponse("HTTP/1.1 401 realm=\"early\"\r\nWWW-Authenticate: Digest nonce=\"abc\" realm=\"late\"",
                             &state));
  // The realm is taken from after the header name; the "early" one in the reason phrase is passed
  // over.
  EXPECT_STREQ("late", state.realm);
}

}  // namespace
