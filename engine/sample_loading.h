// Loading the song's GSM samples and the sound bank's waves into ready-to-play tables.
#pragma once

#include <cstdint>

namespace exemusic {

struct Engine;

// Decodes every entry of the sample list that starts at graph word `at` into the sample bank.
void loadSampleList(Engine& engine, std::uint32_t at);
// Fills the wave table with the bank's waves that the song refers to.
void loadWaves(Engine& engine);

}  // namespace exemusic
