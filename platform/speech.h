// Speech synthesis with espeak-ng: SSML to 16-bit mono PCM at 44100 Hz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace exemusic {

// Speaks SSML. The synthesizer lives on a thread of its own (it must be initialised once and
// always called from the same thread); callers on any thread wait for it. The first result for
// a text is kept, so the same text gives the same samples for the life of the process. Empty
// when the synthesizer cannot be started or fails.
std::vector<std::int16_t> synthesizeSsml(const std::string& ssml);

}  // namespace exemusic
