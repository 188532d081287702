/*
 * Checks the escaping rules case by case and round-trips every single byte and every lead byte
 * against boundary second bytes. Also checks Writer's comma placement and member order and the
 * readers' error texts. quote and appendEscaped are compared on the same cases, so the two stay
 * consistent.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <string>

namespace murvel::json {
namespace {

struct EscapeCase {
  const char* what;
  std::string in;
  std::string out;  // quoted
};

TEST(JsonText, EscapesAsTheDaemonWritesIt) {
  // The UTF-8 encoding of U+FFFD; the expected outputs hold one per rejected byte.
  const std::string replacement = "\xEF\xBF\xBD";
  const EscapeCase cases[] = {
      {"plain ASCII", "ls -l /tmp", R"("ls -l /tmp")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"HTML-significant bytes", "<script>&amp;</script>", R"("\u003cscript\u003e\u0026amp;\u003c/script\u003e")"},
      {"short escapes", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other control bytes", std::string("\x00\x01\x1b[0m\x1f", 7), R"("\u0000\u0001\u001b[0m\u001f")"},
      {"DEL is copied", "\x7f", "\"\x7f\""},
      {"two-byte character", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"three-byte character", "\xE2\x82\xAC 5", "\"\xE2\x82\xAC 5\""},
      {"four-byte character", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"lone continuation byte", "a\x80z", "\"a" + replacement + "z\""},
      {"bytes never in UTF-8", "\xFF\xFE", "\"" + replacement + replacement + "\""},
      {"overlong slash", "\xC0\xAF", "\"" + replacement + replacement + "\""},
      {"overlong three-byte", "\xE0\x80\xAF", "\"" + replacement + replacement + replacement + "\""},
      {"surrogate half", "\xED\xA0\x80", "\"" + replacement + replacement + replacement + "\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"" + replacement + replacement + replacement + replacement + "\""},
      {"character cut at the end", "ok\xE2\x82", "\"ok" + replacement + replacement + "\""},
      {"lead byte then ASCII", "\xC3(", "\"" + replacement + "(\""},
      {"invalid byte then valid character", "\xFF\xC3\xA9", "\"" + replacement + "\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.in), c.out) << c.what;
    std::string appended = "x";
    appendEscaped(appended, c.in);
    // appendEscaped must append after the existing text and produce exactly quote's output without
    // its two quotes.
    EXPECT_EQ(appended, "x" + c.out.substr(1, c.out.size() - 2)) << c.what;
  }
}

// Whatever the bytes, the text is valid JSON that decodes to them with invalid bytes replaced.
TEST(JsonText, EveryByteSequenceDecodesBack) {
  // All 256 single bytes come first. Then each lead byte C0–FF is followed by the edges of the
  // narrowed second-byte ranges and two continuation bytes, so every boundary in
  // utf8SequenceLength is hit.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (int lead = 0xC0; lead < 0x100; ++lead) {
    for (int next : {0x80, 0x9F, 0xA0, 0xBF}) all += {static_cast<char>(lead), static_cast<char>(next), '\x80', '\x80'};
  }
  // parse throws on invalid JSON, so reaching the next line shows the output is valid.
  const auto decoded = nlohmann::json::parse(quote(all));
  ASSERT_TRUE(decoded.is_string());
  // Round trip of the decoded text (already valid) is the identity.
  EXPECT_EQ(quote(decoded.get<std::string>()), quote(all));
  // No raw '<', '>' or '&' survives anywhere in the output.
  EXPECT_EQ(quote(all).find_first_of("<>&"), std::string::npos);
}

TEST(JsonWriter, PlacesCommasAndKeepsMemberOrder) {
  Writer w;
  w.beginObject()
      .member("b", "text")
      .member("a", 2)
      .key("list").strings({"x", "<y>"})
      .key("map").stringMap({{"z", "1"}, {"m", "2"}})
      .key("nested").beginArray().beginObject().endObject().null().boolean(false).raw(R"({"r":1})").endArray()
      .endObject();
  // Keys stay in written order (b before a) and the map comes out as m then z. The empty object
  // and the raw text appear as written, and a comma separates every pair.
  EXPECT_EQ(w.text(),
            R"({"b":"text","a":2,"list":["x","\u003cy\u003e"],"map":{"m":"2","z":"1"},"nested":[{},null,false,{"r":1}]})");
}

TEST(JsonRead, NamesTheWrongShape) {
  struct Case {
    const char* body;
    const char* error;  // empty: parses
  };
  const Case cases[] = {
      {R"({"a":"1"})", ""},
      {"", "unexpected end of JSON input"},
      {"{", "invalid JSON"},
      {"[1]", "expected a JSON object, got array"},
      {R"({"a":1})", R"(member "a" is number, not a string)"},
      {"{\"a\":\"\xFF\"}", "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto parsed = parseStringObject(c.body);
    if (*c.error == '\0') {
      EXPECT_TRUE(parsed) << c.body;
    } else {
      ASSERT_FALSE(parsed) << c.body;
      EXPECT_EQ(parsed.error().text(), c.error) << c.body;
    }
  }
  // One object serves all the reader checks: a null member, a map with a number value, a list with
  // a number element, and a text where a list is wanted.
  auto object = parseObject(R"({"s":"x","m":{"k":1},"l":["a",2],"n":null})");
  ASSERT_TRUE(object);
  std::string s = "default";
  // An absent MaybeError tests false, and the null member leaves the default untouched.
  EXPECT_FALSE(readString(*object, "n", s));
  EXPECT_EQ(s, "default");
  std::map<std::string, std::string> m;
  EXPECT_EQ(readStringMap(*object, "m", m)->text(), R"(member "m.k" is number, not a string)");
  std::vector<std::string> l;
  EXPECT_EQ(readStringList(*object, "l", l)->text(), R"(member "l" holds number, not only strings)");
  EXPECT_EQ(readStringList(*object, "s", l)->text(), R"(member "s" is string, not an array)");
}

}  // namespace
}  // namespace murvel::json
