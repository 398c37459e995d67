// UTF-8 reading for the texts a song file carries.
#pragma once

#include <cstdint>
#include <string_view>

namespace exemusic {

// The length of the valid UTF-8 sequence at `at` (1 to 4) with its code point in `code`, or 0
// when the bytes there are not one: overlong forms, surrogates and code points above U+10FFFF
// are not valid.
inline std::size_t utf8SequenceAt(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const std::size_t length = byte < 0x80         ? 1
                             : (byte >> 5) == 6  ? 2
                             : (byte >> 4) == 14 ? 3
                             : (byte >> 3) == 30 ? 4
                                                 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  code = length == 1 ? byte : byte & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next >> 6) != 2) return 0;
    code = code << 6 | (next & 0x3F);
  }
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace exemusic
