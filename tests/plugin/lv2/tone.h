// A song that plays a plain triangle at the key's pitch on channel 0, and what the plugin's tests
// measure of a recording of it: pitch and level over a stretch where the note holds.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"

namespace exemusic::testing {

inline std::vector<std::uint8_t> toneSong() {
  using namespace songkit;
  Song song;
  Graph& g = song.graph;
  NodeRef voice;
  {
    VoiceScope scope(g);
    NodeRef tone =
        unisonOscillator(g, {.gain = 0.5}, {.waveform = Waveform::kTriangle, .followPitch = true});
    voice = envelopedVoice(g, tone, adsr(g, {.sustain = 1.0, .release = 0.01}));
  }
  song.setOutput(song.channelOutput(0, song.channelList(0, {voiceManager(g, voice, {})}), 1.0),
                 1.0);
  return song.build();
}

// The pitch of samples[first, end) in hertz: rising crossings of their mean, placed between
// samples by linear interpolation, counted from the first to the last.
inline double pitchOf(const std::vector<float>& samples, std::size_t first, std::size_t end,
                      double rate) {
  double mean = 0.0;
  for (std::size_t i = first; i < end; ++i) mean += static_cast<double>(samples[i]);
  mean /= static_cast<double>(end - first);
  double firstCrossing = -1.0;
  double lastCrossing = -1.0;
  int crossings = 0;
  for (std::size_t i = first + 1; i < end; ++i) {
    const double a = static_cast<double>(samples[i - 1]) - mean;
    const double b = static_cast<double>(samples[i]) - mean;
    if (a < 0.0 && b >= 0.0) {
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (crossings == 0) firstCrossing = at;
      lastCrossing = at;
      ++crossings;
    }
  }
  if (crossings < 3) return 0.0;
  return rate * (crossings - 1) / (lastCrossing - firstCrossing);
}

// Root mean square of samples[first, end) around their mean.
inline double levelOf(const std::vector<float>& samples, std::size_t first, std::size_t end) {
  double mean = 0.0;
  for (std::size_t i = first; i < end; ++i) mean += static_cast<double>(samples[i]);
  mean /= static_cast<double>(end - first);
  double sum = 0.0;
  for (std::size_t i = first; i < end; ++i)
    sum += (static_cast<double>(samples[i]) - mean) * (static_cast<double>(samples[i]) - mean);
  return std::sqrt(sum / static_cast<double>(end - first));
}

inline double cents(double hz, double reference) {
  return 1200.0 * std::log2(hz / reference);
}

}  // namespace exemusic::testing
