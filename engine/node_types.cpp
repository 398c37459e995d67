// The node type table, and the parameter checks that song validation runs per type.
#include "engine/node_types.h"

#include <string>

#include "engine/voice.h"

namespace exemusic {
namespace {

std::string noCheck(const std::uint16_t*, const ParamContext&) {
  return {};
}

std::string checkVoiceManager(const std::uint16_t* p, const ParamContext& context) {
  const ManagerParams params{std::uint32_t{p[0]} | std::uint32_t{p[1]} << 16};
  const std::uint32_t pattern = params.arpPatternIndex();
  if (params.arpMode() != 0 && pattern >= context.patternCount) {
    return "arpeggio pattern " + std::to_string(pattern) + " does not exist (the song has " +
           std::to_string(context.patternCount) + ")";
  }
  return {};
}

std::string checkStagePairs(const std::uint16_t* p, unsigned most) {
  unsigned pairs = p[0] >> 8;
  if (pairs > most) {
    return "stage-pair count " + std::to_string(pairs) + " is above " + std::to_string(most);
  }
  return {};
}
std::string checkBiquad(const std::uint16_t* p, const ParamContext&) {
  unsigned mode = p[0] & 15;
  if (mode != 0 && mode != 3 && mode != 6 && mode != 8) {
    return "biquad mode " + std::to_string(mode) +
           " has no response (0 lowpass, 3 bandpass, 6 peaking, 8 high shelf)";
  }
  return checkStagePairs(p, 2);
}
std::string checkSvf(const std::uint16_t* p, const ParamContext&) {
  return checkStagePairs(p, 3);
}

std::string checkCompare(const std::uint16_t* p, const ParamContext&) {
  if (p[0] > 3) return "compare mode " + std::to_string(p[0]) + " is not 0 to 3";
  return {};
}

std::string checkController(const std::uint16_t* p, const ParamContext&) {
  if (p[0] >= 2048) return "controller index " + std::to_string(p[0]) + " is 2048 or more";
  return {};
}

std::string checkTriggerSequencer(const std::uint16_t* p, const ParamContext&) {
  unsigned bytes = p[0] & 0xFF;
  unsigned clock = p[0] >> 8;
  if (bytes > 16) return "pattern length " + std::to_string(bytes) + " is above 16 bytes";
  if (clock > 32) return "clock length index " + std::to_string(clock) + " is above 32";
  return {};
}

std::string checkSampleSlot(const std::uint16_t* p, const ParamContext&) {
  unsigned slot = (p[0] >> 4) & 0xFF;
  if ((p[0] & 7) == 0 && slot > 31) {
    return "sample slot " + std::to_string(slot) + " is above 31";
  }
  return {};
}

std::string checkDlsWave(const std::uint16_t* p, const ParamContext&) {
  if (p[0] > 511) return "wave index " + std::to_string(p[0]) + " is above 511";
  return {};
}

std::string checkFormant(const std::uint16_t* p, const ParamContext&) {
  if (p[0] > 24) return "vowel set " + std::to_string(p[0]) + " is above 24";
  return {};
}

constexpr NodeTypeInfo none() {
  return NodeTypeInfo{nullptr, 0, 0, nullptr, nullptr, nullptr, false};
}
constexpr NodeTypeInfo row(const char* name, int inputs, int paramWords, TickFn tick,
                           InitFn init = nullptr, ParamCheck check = noCheck,
                           bool sampleSource = false) {
  return NodeTypeInfo{name, inputs, paramWords, tick, init, check, sampleSource};
}

}  // namespace

// One row per type id. The ids filled with none() name no node type; song validation rejects
// a description that uses one.
const NodeTypeInfo kNodeTypes[kNodeTypeCount] = {
    /* 0 */ row("Output", 2, 0, tickOutput),
    /* 1 */ row("AutoOff", 2, 0, tickAutoOff),
    /* 2 */ row("Mix", kVariableInputs, 0, tickMix),
    /* 3 */ row("VoiceManager", 4, 2, tickVoiceManager, initVoiceManager, checkVoiceManager),
    /* 4 */ row("VoiceOut", 3, 0, tickVoiceOut),
    /* 5 */ row("Adsr", 5, 1, tickAdsr),
    /* 6 */ row("Oscillator", 4, 1, tickOscillator),
    /* 7 */ row("UnisonOscillator", 6, 1, tickUnisonOscillator),
    /* 8 */ row("Noise", 2, 0, tickNoise),
    /* 9 */ row("Biquad", 4, 1, tickBiquad, nullptr, checkBiquad),
    /* 10 */ row("OnePole", 2, 0, tickOnePole),
    /* 11 */ none(),
    /* 12 */ row("Shaper", 2, 0, tickShaper),
    /* 13 */ row("Pan", 2, 0, tickPan),
    /* 14 */ none(),
    /* 15 */ row("Multiply", 2, 0, tickOutput),
    /* 16 */ none(),
    /* 17 */ row("Add", 2, 0, tickAdd),
    /* 18 */ none(),
    /* 19 */ none(),
    /* 20 */ row("Crossfade", 3, 0, tickCrossfade),
    /* 21 */ row("Sum", kVariableInputs, 0, tickMix),
    /* 22 */ none(),
    /* 23 */ row("EnvelopeFollower", 3, 0, tickEnvelopeFollower),
    /* 24 */ none(),
    /* 25 */ row("Compare", 2, 1, tickCompare, nullptr, checkCompare),
    /* 26 */ none(),
    /* 27 */ row("AliveTest", 1, 0, tickAliveTest),
    /* 28 */ row("GateSwitch", 2, 0, tickGateSwitch),
    /* 29 */ row("Controller", 1, 1, tickController, nullptr, checkController),
    /* 30 */ row("Drive", 2, 1, tickDrive),
    /* 31 */ none(),
    /* 32 */ row("Delay", 2, 1, tickDelay, initDelay),
    /* 33 */ row("EchoDelay", 5, 1, tickEchoDelay, initDelay),
    /* 34 */ none(),
    /* 35 */ row("RandomValue", 1, 0, tickRandomValue),
    /* 36 */ row("Reverb", 6, 0, tickReverb, initVoiceManager),
    /* 37 */ none(),
    /* 38 */ row("Compressor", 6, 0, tickCompressor),
    /* 39 */ row("Trigger", 1, 0, tickTrigger),
    /* 40 */ row("TriggerSequencer", 4, 17, tickTriggerSequencer, nullptr, checkTriggerSequencer),
    /* 41 */ none(),
    /* 42 */ row("SamplePlayer", 7, 1, tickSamplePlayer, nullptr, checkSampleSlot, true),
    /* 43 */ row("Svf", 3, 1, tickSvf, nullptr, checkSvf),
    /* 44 */ none(),
    /* 45 */ row("Negate", 1, 0, tickNegate),
    /* 46 */ none(),
    /* 47 */ none(),
    /* 48 */ none(),
    /* 49 */ none(),
    /* 50 */ row("Speech", 0, 0, tickSpeech, nullptr, noCheck, true),
    /* 51 */ none(),
    /* 52 */ row("DlsWave", 0, 1, tickDlsWave, nullptr, checkDlsWave, true),
    /* 53 */ none(),
    /* 54 */ none(),
    /* 55 */ row("SampleGlide", 3, 1, tickSampleGlide),
    /* 56 */ row("GrainTable", 5, 1, tickGrainTable, nullptr, checkSampleSlot, true),
    /* 57 */ row("Formant", 2, 1, tickFormant, nullptr, checkFormant),
    /* 58 */ none(),
    /* 59 */ none(),
    /* 60 */ none(),
    /* 61 */ none(),
    /* 62 */ none(),
    /* 63 */ none(),
    /* 64 */ row("Constant", 0, 0, tickConstant),
    /* 65 */ row("VoiceParam", 1, 0, tickVoiceParam),
    /* 66 */ row("VoiceParam", 1, 0, tickVoiceParam),
    /* 67 */ row("VoiceParam", 1, 0, tickVoiceParam),
    /* 68 */ row("VoiceParam", 1, 0, tickVoiceParam),
    /* 69 */ row("VoiceParam", 1, 0, tickVoiceParam),
    /* 70 */ row("VoiceParam", 1, 0, tickVoiceParam),
};

}  // namespace exemusic
