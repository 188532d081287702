/*
 * Table-driven checks of both lookups, with each case's name streamed into the failure message so
 * a failing row can be identified.
 */
#include "assets/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace murvel::assets {
namespace {

TEST(ContentType, ByExtension) {
  struct Case {
    std::string name, type;
  };
  // Hashed bundle names use only the last dot, so ".js.map" is JSON and ".js.LICENSE.txt" is text;
  // "LOGO.PNG" shows case folding, and "index.html.bak" shows that an earlier known extension does
  // not count.
  for (const Case& c : std::vector<Case>{
           {"index.html", "text/html; charset=utf-8"},
           {"main.1ab5ac5f.chunk.css", "text/css; charset=utf-8"},
           {"2.5f7e2344.chunk.js", "text/javascript; charset=utf-8"},
           {"2.5f7e2344.chunk.js.map", "application/json"},
           {"2.5f7e2344.chunk.js.LICENSE.txt", "text/plain; charset=utf-8"},
           {"manifest.json", "application/json"},
           {"favicon.ico", "image/x-icon"},
           {"LOGO.PNG", "image/png"},
           {"icon.svg", "image/svg+xml"},
           {"font.woff2", "font/woff2"},
           {"index.html.bak", ""},
           {"README", ""},
           {"archive.", ""},
       }) {
    // The name after << identifies the failing row.
    EXPECT_EQ(typeByExtension(c.name), c.type) << c.name;
  }
}

TEST(ContentType, Sniffing) {
  struct Case {
    std::string name, data, type;
  };
  // Strings with zero bytes are built with an explicit length, since a literal's first zero would
  // end them. "<bx>" fails because "<B" needs a blank or ">" after it. The UTF-16LE case holds a
  // zero byte yet sniffs as text, because signatures run before the binary scan. The last case
  // puts its zero byte at index 512, one past what is examined.
  for (const Case& c : std::vector<Case>{
           {"doctype", "<!DOCTYPE html><html>", "text/html; charset=utf-8"},
           {"tag after blanks", " \t\r\n<html>", "text/html; charset=utf-8"},
           {"lower-case tag", "<script src=x>", "text/html; charset=utf-8"},
           {"comment", "<!-- x -->", "text/html; charset=utf-8"},
           {"tag needs an end", "<bx>", "text/plain; charset=utf-8"},
           {"xml", "<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
           {"pdf", "%PDF-1.4", "application/pdf"},
           {"png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
           {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
           {"gif", "GIF89a....", "image/gif"},
           {"icon", std::string("\0\0\1\0\4\0", 6), "image/x-icon"},
           {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
           {"wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "audio/wave"},
           {"woff2", "wOF2....", "font/woff2"},
           {"gzip", "\x1F\x8B\x08\x00", "application/x-gzip"},
           {"zip", "PK\x03\x04", "application/zip"},
           {"wasm", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
           {"mp4", std::string("\0\0\0\x18" "ftypmp42\0\0\0\0isommp42", 24), "video/mp4"},
           {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
           {"utf-16le bom", "\xFF\xFEh\0", "text/plain; charset=utf-16le"},
           {"text", "just words\n", "text/plain; charset=utf-8"},
           {"empty", "", "text/plain; charset=utf-8"},
           {"binary", std::string("ab\x01" "cd", 5), "application/octet-stream"},
           {"escape byte is text", "\x1B[1mbold", "text/plain; charset=utf-8"},
           {"binary past 512 bytes is not seen", std::string(512, 'a') + std::string(1, '\0'), "text/plain; charset=utf-8"},
       }) {
    // Any row that fails reports its own name through the stream.
    EXPECT_EQ(sniffContentType(c.data), c.type) << c.name;
  }
}

}  // namespace
}  // namespace murvel::assets
