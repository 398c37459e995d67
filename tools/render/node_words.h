// Node types in words, for people reading a song: input names and parameter words spelled
// out (mode names, not bits).
#pragma once

#include <cstdint>
#include <string>

namespace exemusic {

// "Biquad", or for the voice readers, which share one routine, "VoiceParam velocity".
std::string typeLabel(int type);

// The name of a type's input ("frequency"), or "in N" where the inputs are all alike.
std::string inputName(int type, int input);

// The parameter words of a node described ("lowpass, 4 stages, key tracking"); empty when the
// type has none or they say nothing.
std::string describeParams(int type, const std::uint16_t* params);

}  // namespace exemusic
