// Friendly names: UTF-8 in this library, BMPString (UTF-16 big-endian, with
// surrogate pairs for characters beyond the BMP, as OpenSSL writes them) in
// the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vexp12 {

// UTF-16BE bytes of UTF-8 text; nothing when the text is not valid UTF-8.
std::optional<std::string> utf8ToBmp(const std::string& utf8);
// UTF-8 text of BMPString bytes. A trailing zero character (written by some
// producers) is dropped; an odd length or an unpaired surrogate becomes
// U+FFFD rather than a refusal, so that a damaged name never hides a bag.
std::string bmpToUtf8(const uint8_t* bmp, size_t length);

}  // namespace vexp12
