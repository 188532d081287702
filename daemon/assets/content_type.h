// The Content-Type of a served file: from its name's extension, or else from its first bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace murvel::assets {

// How many leading bytes sniffing looks at.
inline constexpr size_t kSniffLength = 512;

// The media type of the extension of a file name (case-insensitive); empty when unknown.
std::string_view typeByExtension(std::string_view name);

// The media type that the leading bytes show, after the WHATWG MIME sniffing rules for
// HTML, XML, PDF, images, fonts, archives and media; otherwise plain text when no byte is
// binary, else "application/octet-stream".
std::string_view sniffContentType(std::string_view data);

}  // namespace murvel::assets
