// Text from a song file made safe for a terminal: control characters shown as escapes.
#pragma once

#include <string>
#include <string_view>

namespace exemusic {

// The text with every control character (C0, DEL, C1), every character that reorders text
// (the bidirectional controls) and every byte that is not valid UTF-8 replaced by a visible
// escape: "\x1b", "\u202e". Everything else, including letters beyond ASCII, stays as is.
std::string printable(std::string_view text);

}  // namespace exemusic
