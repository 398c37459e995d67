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

// Runs the stages over the frames, their state kept in registers.
template <int Stages>
void svfFrames(SvfState& s, std::uint32_t word, const StereoPair* in, StereoPair* out, Span span) {
  const StereoPair f = s.f;
  const StereoPair q = s.q;
  SvfStage stages[Stages];
  for (int i = 0; i < Stages; ++i) stages[i] = s.stages[i];
  for (int t = span.first; t < span.end; ++t) {
    StereoPair x = in[t];
    for (SvfStage& st : stages) {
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
    out[t] = x;
  }
  for (int i = 0; i < Stages; ++i) s.stages[i] = stages[i];
}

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
  const StereoPair* in = inputFrames(node, 0);
  switch (std::min(layout::stagePairs(static_cast<std::uint16_t>(word)), 3u)) {
    case 0:
      svfFrames<1>(s, word, in, node.outs, span);
      break;
    case 1:
      svfFrames<2>(s, word, in, node.outs, span);
      break;
    case 2:
      svfFrames<4>(s, word, in, node.outs, span);
      break;
    default:
      svfFrames<6>(s, word, in, node.outs, span);
      break;
  }
}

}  // namespace exemusic
