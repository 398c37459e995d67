// The shipped song's instruments: one voice template (or manager) per channel, and the
// channel's own effects.
#pragma once

#include "songkit/songkit.h"

namespace instruments {

// Bank waves chosen from the default General MIDI bank, by sample-header index.
inline constexpr int kWavePianoC5 = 40;          // "Piano C5": the counter-melody
inline constexpr int kWaveClaps = 86;            // "Claps 808ish": layered on the snare
inline constexpr int kWaveAcousticTom = 105;     // "Acoustic Tom": the fills
inline constexpr int kWaveAahsC4 = 229;          // "Aahs C4": the choir
inline constexpr int kWaveSynthStringsG3 = 233;  // "SynthStrings G3": the strings

// Sample bank slots of the song's own material.
inline constexpr int kSlotVocalChop = 0;
inline constexpr int kSlotMetalHit = 1;

// Each returns the channel's signal after its own effects (before its AutoOff).
songkit::NodeRef kick(songkit::Song& song);
songkit::NodeRef snare(songkit::Song& song);
songkit::NodeRef hats(songkit::Song& song);
songkit::NodeRef percussion(songkit::Song& song);
songkit::NodeRef bass(songkit::Song& song);
songkit::NodeRef pad(songkit::Song& song);
songkit::NodeRef arpeggio(songkit::Song& song);
songkit::NodeRef pluck(songkit::Song& song);
songkit::NodeRef choir(songkit::Song& song);
songkit::NodeRef speech(songkit::Song& song);
songkit::NodeRef chops(songkit::Song& song);
songkit::NodeRef strings(songkit::Song& song);
songkit::NodeRef counter(songkit::Song& song);
songkit::NodeRef riser(songkit::Song& song);
songkit::NodeRef vowel(songkit::Song& song);
songkit::NodeRef toms(songkit::Song& song);

}  // namespace instruments
