// The parameter words of every node type in words, as songkit's helpers name them.
#include "tools/render/node_words.h"

#include <array>
#include <vector>

#include "engine/layouts/filters.h"
#include "engine/layouts/generators.h"
#include "engine/layouts/samples.h"
#include "engine/layouts/voices.h"
#include "engine/node_types.h"

namespace exemusic {
namespace {

// Spells out a node's type, inputs and parameter words for human readers. describeParams chooses
// by type, masks the fields out of the words and turns each into a phrase; typeLabel and inputName
// look their texts up in tables. Helpers return an empty string for a feature that is off, and
// list drops those, so a description holds just what is set. Most values outside a table print as
// a number rather than fail, which keeps unfamiliar settings visible.
std::string number(unsigned value) {
  return std::to_string(value);
}

// The local alias shares this function's name; that works because only namespaces and types are
// considered in front of "::".
std::string waveform(unsigned id) {
  namespace waveform = layout::waveform;
  switch (id) {
    case waveform::kSineBurst:
      return "sine burst";
    case waveform::kSaw:
      return "saw";
    case waveform::kPulse:
      return "pulse";
    case waveform::kTriangle:
      return "triangle";
    case waveform::kTwoTriangles:
      return "two triangles";
    case waveform::kRampedPulses:
      return "ramped pulses";
    case waveform::kOctaveCascade:
      return "octave cascade";
    default:
      return "waveform " + number(id);
  }
}

// The words joined with ", ", the empty ones left out.
std::string list(std::initializer_list<std::string> words) {
  std::string out;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    // Tests the text so far, not the position, so a skipped first word leaves no stray comma: "",
    // "a", "b" gives "a, b".
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

// The filter flags shared by the biquad, the state-variable filter and the sample glide.
std::string filterFlags(std::uint16_t word) {
  // The word stores stages in pairs: 2 pairs read "4 stages", and 0 pairs say nothing.
  const unsigned pairs = layout::stagePairs(word);
  return list({pairs == 0 ? "" : number(2 * pairs) + " stages",
               (word & layout::kSquaredControl) != 0 ? "squared control" : "",
               (word & layout::kKeyTracking) != 0 ? "key tracking" : ""});
}

std::string sampleSource(std::uint16_t word) {
  // When the source comes from an input the slot bits are not looked at; otherwise they are
  // shifted down and masked, so neighbouring flags cannot leak into the slot number.
  return (word & layout::kSourceFromInputBits) != 0
             ? "source from input 0"
             : "sample slot " +
                   number((word >> layout::kSampleSlotShift) & layout::kSampleSlotBits);
}

std::string delayMode(unsigned mode) {
  static const std::array<const char*, 4> kModes = {"time as note length", "time in frames",
                                                    "time in 128 ms units", "time in 2 s units"};
  // Callers pass seven bits, so values up to 127 can arrive; those from 4 up are printed as
  // numbers instead of indexing past the table.
  return mode < kModes.size() ? kModes[mode] : "time mode " + number(mode);
}

std::string managerWords(const std::uint16_t* p) {
  const layout::ManagerParams m = layout::ManagerParams::of(p);
  // The empty first entry keeps the index equal to the mode; mode 0 is filtered out before the
  // lookup.
  static const std::array<const char*, 4> kArp = {"", "arpeggio up", "arpeggio down",
                                                  "arpeggio of all held keys"};
  std::string arp;
  // With the arpeggiator off, arp stays empty and the outer list drops it, so octaves and pattern
  // are not shown for a feature that does nothing.
  if (m.arpMode() != 0) {
    arp = list({m.arpMode() < 4 ? kArp[m.arpMode()] : "arpeggio mode " + number(m.arpMode()),
                number(m.arpOctaves()) + (m.arpOctaves() == 1 ? " octave" : " octaves"),
                "pattern " + number(m.arpPatternIndex()), m.arpRestart() ? "restarts" : ""});
  }
  return list({"keys " + number(m.lowestKey()) + "-" + number(m.highestKey()), arp,
               "up to " + number(m.voiceLimit()) + " voices"});
}

std::string triggerWords(const std::uint16_t* p) {
  // The low byte of the first word is the number of pattern bytes in each lane, the high byte the
  // clock length: 0x0602 means 2 bytes, so 16 steps, and clock length 6.
  const unsigned bytes = p[0] & 0xFF;
  const unsigned clock = p[0] >> 8;
  std::string steps;
  for (int lane = 0; lane < 2; ++lane) {
    std::string bits;
    for (unsigned b = 0; b < bytes; ++b) {
      // The lanes start 8 words apart, left at p[1] and right at p[9], with two bytes to a word,
      // low byte first. Byte 3 of the left lane is the high half of p[2].
      const unsigned byte = (p[1 + 8 * lane + b / 2] >> (8 * (b % 2))) & 0xFF;
      // The lowest bit is the earliest step, so 0x11 prints as "x...x...".
      for (int k = 0; k < 8; ++k) bits += (byte >> k) & 1 ? 'x' : '.';
    }
    steps += (lane == 0 ? "left " : ", right ") + bits;
  }
  return list({number(8 * bytes) + " steps",
               clock == 0 ? "stepped by the clock input" : "clock length " + number(clock), steps});
}

}  // namespace

std::string typeLabel(int type) {
  // Indexed by the distance from kVoicePitchedIncrement, so the order must follow the type
  // constants up to kVoiceReserved.
  static const std::array<const char*, 6> kVoiceParams = {"pitched increment", "note", "velocity",
                                                          "trigger",           "gate", "reserved"};
  const NodeTypeInfo* info = nodeTypeInfo(type);
  // A type without an entry still gets a label, made from its number.
  if (info == nullptr) return "type " + std::to_string(type);
  if (type >= type::kVoicePitchedIncrement && type <= type::kVoiceReserved) {
    return std::string(info->name) + " " + kVoiceParams[type - type::kVoicePitchedIncrement];
  }
  return info->name;
}

std::string inputName(int type, int input) {
  using Names = std::vector<const char*>;
  // Built once, on the first call. Types not assigned below keep an empty list, and their inputs
  // fall through to "in N".
  static const auto kNames = [] {
    std::array<Names, kNodeTypeCount> n;
    n[type::kOutput] = n[type::kMultiply] = n[type::kAdd] = n[type::kCompare] = {"a", "b"};
    n[type::kAutoOff] = {"signal", "level"};
    n[type::kVoiceManager] = {"voice", "pitch offset", "glide", "arpeggio step"};
    n[type::kVoiceOut] = {"signal", "envelope", "alive"};
    n[type::kAdsr] = {"attack", "decay", "sustain", "release", "gain"};
    n[type::kOscillator] = {"rate", "phase", "width", "gain"};
    n[type::kUnisonOscillator] = {"rate", "phase", "width", "coarse", "fine", "gain"};
    n[type::kNoise] = {"pink", "gain"};
    n[type::kBiquad] = {"signal", "frequency", "resonance", "gain"};
    n[type::kOnePole] = {"signal", "coefficient"};
    n[type::kShaper] = n[type::kDrive] = {"signal", "amount"};
    n[type::kPan] = {"signal", "position"};
    n[type::kCrossfade] = {"a", "b", "fade"};
    n[type::kEnvelopeFollower] = {"signal", "attack", "release"};
    n[type::kAliveTest] = {"node"};
    n[type::kGateSwitch] = {"signal", "control"};
    n[type::kDelay] = {"signal", "time"};
    n[type::kEchoDelay] = {"signal", "time", "feedback", "damping", "mix"};
    n[type::kReverb] = {"signal", "level", "room", "damping", "mix", "width"};
    n[type::kCompressor] = {"signal", "detector", "threshold", "ratio", "attack", "release"};
    n[type::kTrigger] = {"signal"};
    n[type::kTriggerSequencer] = {"clock", "restart", "reset", "random"};
    n[type::kSamplePlayer] = {"source", "start", "pitch", "direction"};
    n[type::kSvf] = {"signal", "frequency", "resonance"};
    n[type::kNegate] = {"a"};
    n[type::kSampleGlide] = {"value", "rate", "glide"};
    n[type::kGrainTable] = {"source", "scan", "pitch", "cycle length", "cycles"};
    n[type::kFormant] = {"signal", "gain"};
    n[type::kController] = n[type::kRandomValue] = {"scale"};
    for (int t = type::kVoicePitchedIncrement; t <= type::kVoiceReserved; ++t) n[t] = {"scale"};
    return n;
  }();
  // Both indices are checked before the lookup, the sign of input before its cast to an unsigned
  // type. The oscillator's input 2 is "width", while its input 4 has no name and becomes "in 4".
  if (type >= 0 && type < kNodeTypeCount && input >= 0 &&
      static_cast<std::size_t>(input) < kNames[type].size()) {
    return kNames[type][input];
  }
  return "in " + std::to_string(input);
}

// p is read only inside the cases of types that have parameter words, so for any other type it is
// not touched. It must point at all the words a case reads; the trigger sequencer reads beyond the
// first.
std::string describeParams(int type, const std::uint16_t* p) {
  switch (type) {
    case type::kVoiceManager:
      return managerWords(p);
    case type::kAdsr:
      return list({(p[0] & layout::kExponential) != 0 ? "exponential" : "linear",
                   (p[0] & layout::kDecibelGain) != 0 ? "gain in decibels" : ""});
    case type::kOscillator: {
      static const std::array<const char*, 3> kOutputs = {"unipolar", "negative unipolar",
                                                          "bipolar"};
      // The two output flags, shifted down, form the index into kOutputs. Both set at once lies
      // outside the table and is shown as "output 3".
      const unsigned output = (p[0] & (layout::kNegativeUnipolar | layout::kBipolar)) >> 8;
      return list({waveform(p[0] & layout::kWaveformBits),
                   output < 3 ? kOutputs[output] : "output 3",
                   (p[0] & layout::kTempoSync) != 0 ? "tempo-synced" : ""});
    }
    case type::kUnisonOscillator: {
      const int copies = layout::unisonCount(p[0]);
      return list({waveform(p[0] & layout::kWaveformBits),
                   number(static_cast<unsigned>(copies)) + (copies == 1 ? " voice" : " voices"),
                   (p[0] & layout::kFollowPitch) != 0 ? "follows pitch" : "",
                   (p[0] & layout::kRandomPhases) != 0 ? "random phases" : ""});
    }
    case type::kBiquad: {
      using layout::BiquadMode;
      const unsigned mode = p[0] & layout::kFilterModeBits;
      const auto is = [&](BiquadMode m) { return mode == static_cast<unsigned>(m); };
      // The four named modes are tested in turn; any other value keeps its number.
      const std::string name = is(BiquadMode::kLowpass)     ? "lowpass"
                               : is(BiquadMode::kBandpass)  ? "bandpass"
                               : is(BiquadMode::kPeaking)   ? "peaking"
                               : is(BiquadMode::kHighShelf) ? "high shelf"
                                                            : "mode " + number(mode);
      return list({name, filterFlags(p[0])});
    }
    case type::kSvf: {
      static const std::array<const char*, 4> kOutputs = {"low", "high", "band", "minus high"};
      std::string outputs;
      // Each of the low four bits switches one output on, and several may be mixed: 0101 in binary
      // reads "low + band".
      for (unsigned b = 0; b < 4; ++b) {
        if ((p[0] >> b & 1) == 0) continue;
        outputs += (outputs.empty() ? "" : " + ") + std::string(kOutputs[b]);
      }
      return list({outputs.empty() ? "no output" : outputs, filterFlags(p[0])});
    }
    case type::kCompare: {
      static const std::array<const char*, 4> kModes = {"a > b", "a >= b", "a == b", "a != b"};
      // The whole word is the mode here, without a mask, so a value of 4 or more prints as a
      // number.
      return p[0] < 4 ? kModes[p[0]] : "mode " + number(p[0]);
    }
    case type::kController:
      // Channel and controller are packed as channel * 128 + controller: 135 is channel 1,
      // controller 7. Channels count from 0, as in --mute and --solo.
      return "channel " + number(p[0] / 128) + " controller " + number(p[0] % 128);
    case type::kDelay:
      return delayMode(p[0] & 0x7F);
    case type::kEchoDelay:
      // Bit 7 is the ping-pong flag, so it must be masked off before the rest is read as the time
      // mode.
      return list({delayMode(p[0] & 0x7F), (p[0] & 0x80) != 0 ? "ping-pong" : ""});
    case type::kTriggerSequencer:
      return triggerWords(p);
    case type::kSamplePlayer:
      return sampleSource(p[0]);
    case type::kGrainTable:
      return list({sampleSource(p[0]), (p[0] & layout::kDeclick) != 0 ? "declick" : "",
                   (p[0] & layout::kFixedSlices) != 0 ? "fixed slices" : ""});
    case type::kDlsWave:
      return "wave " + number(p[0]);
    case type::kSampleGlide: {
      // Two bits select the rate mode. 0x80 alone has no name and prints as "rate mode 2".
      const unsigned rate = p[0] & 0xC0;
      return list({rate == 0      ? "free rate"
                   : rate == 0x40 ? "squared rate"
                   : rate == 0xC0 ? "key-tracked rate"
                                  : "rate mode " + number(rate >> 6),
                   (p[0] & 0x10) != 0 ? "holds while rate is high" : ""});
    }
    case type::kFormant: {
      static const std::array<const char*, 5> kVoices = {"soprano", "alto", "countertenor", "tenor",
                                                         "bass"};
      static const std::array<const char*, 5> kVowels = {"a", "e", "i", "o", "u"};
      // Voice and vowel are packed as voice * 5 + vowel: 17 gives 3 and 2, "tenor i". The limit of
      // 25 guards both tables.
      return p[0] < 25 ? std::string(kVoices[p[0] / 5]) + " " + kVowels[p[0] % 5]
                       : "vowel set " + number(p[0]);
    }
    default:
      return {};
  }
}

}  // namespace exemusic
