// The song's speech text (single-byte text with a language element and emphasis elements) to
// the SSML that the speech synthesizer reads.
#pragma once

#include <string>
#include <string_view>

namespace exemusic {

// Translates the known elements (lang with a Windows language id, emph or emphasis, silence),
// drops every other element but keeps its text, and escapes all text. The result is one
// well-formed <speak> element whatever the input, so no input reaches the synthesizer as
// markup of its own.
std::string speechMarkupToSsml(std::string_view text);

// The synthesizer's language name for a Windows language id ("409" gives "en-us"); empty when
// the id is unknown.
std::string languageForLangId(std::string_view hexId);

}  // namespace exemusic
