// Svf: a state-variable filter integrated twice per frame, up to six stages deep, whose output
// is a chosen sum of its lowpass, highpass and bandpass signals.
#include <algorithm>

#include "engine/engine.h"
#include "engine/math/control_to_coefficient.h"
#include "engine/node_types.h"

namespace exemusic {
namespace {

struct SvfStage {
  StereoPair low, high, band;
};

struct SvfState {
  StereoPair f;  // integration coefficient
  StereoPair q;  // damping
  SvfStage stages[6];
};

inline constexpr std::uint32_t kAddLow = 1;
inline constexpr std::uint32_t kAddHigh = 2;
inline constexpr std::uint32_t kAddBand = 4;
inline constexpr std::uint32_t kSubtractHigh = 8;

}  // namespace

void tickSvf(Engine& engine, Node& node, Span span) {
  SvfState& s = stateOf<SvfState>(node);
  std::uint32_t word = node.params[0];
  if (isControlFrame(span)) {
    // The frequency is the integration coefficient as it is, without sine warping.
    s.f = controlToCoefficient(inputFrames(node, 1)[0], word, noteIncrement(engine));
    s.q = clampPair(pair(1.0) - inputFrames(node, 2)[0], 0.0, k::kBelowOne);
  }

  // Validation keeps the stage-pair count at 3 or less; the min only guards the state's end.
  std::uint32_t stagePairs = std::min(layout::stagePairs(static_cast<std::uint16_t>(word)), 3u);
  int stageCount = stagePairs == 0 ? 1 : static_cast<int>(2 * stagePairs);
  const StereoPair f = s.f;
  const StereoPair q = s.q;
  const StereoPair* in = inputFrames(node, 0);
  for (int t = span.first; t < span.end; ++t) {
    StereoPair x = in[t];
    for (int i = 0; i < stageCount; ++i) {
      SvfStage& st = s.stages[i];
      // Two integration steps with the input held; only the second step's highpass is kept.
      st.low = st.low + f * st.band;
      st.band = st.band + f * ((x - st.low) - q * st.band);
      st.low = st.low + f * st.band;
      st.high = (x - st.low) - q * st.band;
      st.band = st.band + f * st.high;
      // Accumulated from zero in this order, so every combination rounds the same way.
      StereoPair y = pair(0.0);
      if (word & kAddLow) y = y + st.low;
      if (word & kAddHigh) y = y + st.high;
      if (word & kAddBand) y = y + st.band;
      if (word & kSubtractHigh) y = y - st.high;
      x = y;
    }
    node.outs[t] = x;
  }
}

}  // namespace exemusic
