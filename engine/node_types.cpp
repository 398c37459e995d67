// The node type table, and the parameter checks that song validation runs per type.
#include "engine/node_types.h"

#include <string>

#include "engine/layouts/filters.h"
#include "engine/layouts/generators.h"
#include "engine/layouts/voices.h"

namespace exemusic {
namespace {

// Stands in for types whose parameter words this table puts no limit on. The empty string means
// acceptable, so a row with it can be called like any other.
std::string noCheck(const std::uint16_t*, const ParamContext&) {
  return {};
}

// The pattern index matters only while the arpeggio mode is nonzero; with mode 0 any index passes.
// With 4 patterns in the song, indices 0 to 3 pass and 4 is refused; with none, every nonzero mode
// is refused.
std::string checkVoiceManager(const std::uint16_t* p, const ParamContext& context) {
  const layout::ManagerParams params = layout::ManagerParams::of(p);
  const std::uint32_t pattern = params.arpPatternIndex();
  if (params.arpMode() != 0 && pattern >= context.patternCount) {
    return "arpeggio pattern " + std::to_string(pattern) + " does not exist (the song has " +
           std::to_string(context.patternCount) + ")";
  }
  return {};
}

// Shared by the two filter checks. The bound is inclusive: a count equal to it passes. Only word 0
// is read, so the caller's type needs at least one parameter word.
std::string checkStagePairs(const std::uint16_t* p, unsigned most) {
  unsigned pairs = layout::stagePairs(p[0]);
  if (pairs > most) {
    return "stage-pair count " + std::to_string(pairs) + " is above " + std::to_string(most);
  }
  return {};
}
std::string checkBiquad(const std::uint16_t* p, const ParamContext&) {
  // Word 0 also carries the stage-pair count, so the mode has to be masked out before it is
  // judged.
  unsigned mode = p[0] & layout::kFilterModeBits;
  if (!layout::isBiquadMode(mode)) {
    return "biquad mode " + std::to_string(mode) +
           " has no response (0 lowpass, 3 bandpass, 6 peaking, 8 high shelf)";
  }
  // The mode is tested first, so a word wrong in both respects reports only its mode.
  return checkStagePairs(p, 2);
}
// Takes one stage pair more than the biquad does, and has no mode test.
std::string checkSvf(const std::uint16_t* p, const ParamContext&) {
  return checkStagePairs(p, 3);
}

// The whole word is the mode, with nothing masked off, so a stray high bit fails too: 0x0100 is
// reported as mode 256.
std::string checkCompare(const std::uint16_t* p, const ParamContext&) {
  if (p[0] > 3) return "compare mode " + std::to_string(p[0]) + " is not 0 to 3";
  return {};
}

std::string checkController(const std::uint16_t* p, const ParamContext&) {
  if (p[0] >= 2048) return "controller index " + std::to_string(p[0]) + " is 2048 or more";
  return {};
}

// Word 0 packs two numbers: the pattern length in bytes in the low half, the clock length index in
// the high half. 0x2010 gives 16 bytes and index 32 and passes; 0x2110 gives index 33 and fails.
// The pattern words after it are not looked at.
std::string checkTriggerSequencer(const std::uint16_t* p, const ParamContext&) {
  unsigned bytes = p[0] & 0xFF;
  unsigned clock = p[0] >> 8;
  if (bytes > 16) return "pattern length " + std::to_string(bytes) + " is above 16 bytes";
  if (clock > 32) return "clock length index " + std::to_string(clock) + " is above 32";
  return {};
}

// Bits 4 to 11 hold the slot, which counts only when the low three bits are 0; otherwise the
// source is not a slot and the number is ignored. 0x01F0 is slot 31 and passes, 0x0200 is slot 32
// and fails, 0x0201 passes because its low bits are 1.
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

// The VoiceParam types: type t reads the voice's pair t - 62, each through a tick named for it.
constexpr NodeTypeInfo voiceParamRow(TickFn tick) {
  // The row has no parameter word, so reading the voice cannot hang on a bit: kAlways marks it
  // unconditional. Being unticked, the node reads input 0 as it stands and does not make it run.
  return {.name = "VoiceParam",
          .inputs = 1,
          .tick = tick,
          .check = noCheck,
          .order = TickOrder::kUnticked,
          .readsVoice = kAlways};
}

// One row per type id. The ids left empty name no node type; song validation rejects a
// description that uses one.
constexpr std::array<NodeTypeInfo, kNodeTypeCount> makeNodeTypes() {
  using enum TickOrder;
  // Value initialisation leaves each id not assigned below, such as 11 or 14, with a null name,
  // which is what nodeTypeInfo tests to refuse it. Fields a row does not name keep their defaults:
  // inputs ticked in order, no draws, no alive input.
  std::array<NodeTypeInfo, kNodeTypeCount> t{};
  t[type::kOutput] = {.name = "Output", .inputs = 2, .tick = tickOutput, .check = noCheck};
  // Two different kAutoOff meet here: the index is the type id, while the unqualified one is the
  // tick order brought in by the using declaration. The constant row below does the same.
  t[type::kAutoOff] = {
      .name = "AutoOff", .inputs = 2, .tick = tickAutoOff, .check = noCheck, .order = kAutoOff};
  // The row cannot give a count, so tickedInputs needs the node's own: for 3 inputs it yields 2,
  // 1, 0. The direction matters when inputs draw from the shared random generator, as it decides
  // which of them gets which number.
  t[type::kMix] = {.name = "Mix",
                   .inputs = kVariableInputs,
                   .tick = tickMix,
                   .check = noCheck,
                   .order = kReversed};
  // Of the four inputs, tickedInputs lists 1, 2 and 3. Input 0 is left out because the voices run
  // from inside the tick. The render core reaches the per-frame work through the manager pointer,
  // which no other row sets.
  t[type::kVoiceManager] = {.name = "VoiceManager",
                            .inputs = 4,
                            .paramWords = 2,
                            .tick = tickVoiceManager,
                            .init = initVoiceManager,
                            .check = checkVoiceManager,
                            .order = kManager,
                            .manager = &kVoiceManagerRoutines};
  // The third input tells when the voice ends. Rows without such an input keep -1, since 0 would
  // be a valid index.
  t[type::kVoiceOut] = {
      .name = "VoiceOut", .inputs = 3, .tick = tickVoiceOut, .check = noCheck, .aliveInput = 2};
  t[type::kAdsr] = {.name = "Adsr",
                    .inputs = 5,
                    .paramWords = 1,
                    .tick = tickAdsr,
                    .check = noCheck,
                    .readsVoice = kAlways};
  t[type::kOscillator] = {
      .name = "Oscillator", .inputs = 4, .paramWords = 1, .tick = tickOscillator, .check = noCheck};
  // Both the pitch and the draws depend on bits of word 0: without the kRandomPhases bits no draws
  // are counted for it. Once unisonPhasesDrawn holds, its starting draws are already taken and
  // must not be counted again.
  t[type::kUnisonOscillator] = {.name = "UnisonOscillator",
                                .inputs = 6,
                                .paramWords = 1,
                                .tick = tickUnisonOscillator,
                                .check = noCheck,
                                .readsVoice = layout::kFollowPitch,
                                .draws = Draws::kAtStart,
                                .drawsWithBits = layout::kRandomPhases,
                                .drawCount = layout::kRandomisedVoices,
                                .drawTest = unisonPhasesDrawn};
  // A draw in every frame means drawsInAnyFrame holds, so no drawTest is needed to count its
  // draws.
  t[type::kNoise] = {.name = "Noise",
                     .inputs = 2,
                     .tick = tickNoise,
                     .check = noCheck,
                     .draws = Draws::kEveryFrame};
  t[type::kBiquad] = {.name = "Biquad",
                      .inputs = 4,
                      .paramWords = 1,
                      .tick = tickBiquad,
                      .check = checkBiquad,
                      .readsVoice = layout::kKeyTracking};
  t[type::kOnePole] = {.name = "OnePole", .inputs = 2, .tick = tickOnePole, .check = noCheck};
  t[type::kShaper] = {.name = "Shaper", .inputs = 2, .tick = tickShaper, .check = noCheck};
  t[type::kPan] = {.name = "Pan", .inputs = 2, .tick = tickPan, .check = noCheck};
  t[type::kMultiply] = {.name = "Multiply", .inputs = 2, .tick = tickMultiply, .check = noCheck};
  t[type::kAdd] = {.name = "Add", .inputs = 2, .tick = tickAdd, .check = noCheck};
  t[type::kCrossfade] = {.name = "Crossfade", .inputs = 3, .tick = tickCrossfade, .check = noCheck};
  t[type::kSum] = {.name = "Sum",
                   .inputs = kVariableInputs,
                   .tick = tickSum,
                   .check = noCheck,
                   .order = kReversed};
  t[type::kEnvelopeFollower] = {
      .name = "EnvelopeFollower", .inputs = 3, .tick = tickEnvelopeFollower, .check = noCheck};
  t[type::kCompare] = {
      .name = "Compare", .inputs = 2, .paramWords = 1, .tick = tickCompare, .check = checkCompare};
  t[type::kAliveTest] = {.name = "AliveTest", .inputs = 1, .tick = tickAliveTest, .check = noCheck};
  // Only input 1, the control, is ticked unconditionally. The signal at input 0 runs in frames
  // where gateOpen holds, that is, when either lane of the control is at least 0.5, so its state
  // stands still in the others.
  t[type::kGateSwitch] = {
      .name = "GateSwitch", .inputs = 2, .tick = tickGateSwitch, .check = noCheck, .order = kGate};
  t[type::kController] = {.name = "Controller",
                          .inputs = 1,
                          .paramWords = 1,
                          .tick = tickController,
                          .check = checkController,
                          .order = kUnticked};
  t[type::kDrive] = {
      .name = "Drive", .inputs = 2, .paramWords = 1, .tick = tickDrive, .check = noCheck};
  // There is no init routine: the table is allocated and filled in the first tick, which therefore
  // costs more than later ones.
  t[type::kDelay] = {.name = "Delay",
                     .inputs = 2,
                     .paramWords = 1,
                     .tick = tickDelay,
                     .check = noCheck,
                     .buildsInFirstTick = true};
  t[type::kEchoDelay] = {.name = "EchoDelay",
                         .inputs = 5,
                         .paramWords = 1,
                         .tick = tickEchoDelay,
                         .check = noCheck,
                         .buildsInFirstTick = true};
  // Without a stamp test, a second read in the same frame draws again until a value is held. For
  // that reason spanWiseAllowed refuses to run a span step by step while such a node's latest
  // output is still zero.
  t[type::kRandomValue] = {.name = "RandomValue",
                           .inputs = 1,
                           .tick = tickRandomValue,
                           .check = noCheck,
                           .order = kHeld,
                           .draws = Draws::kUntilHeld,
                           .drawTest = randomValueHoldsNextDraw};
  t[type::kReverb] = {
      .name = "Reverb", .inputs = 6, .tick = tickReverb, .init = initReverb, .check = noCheck};
  t[type::kCompressor] = {
      .name = "Compressor", .inputs = 6, .tick = tickCompressor, .check = noCheck};
  t[type::kTrigger] = {.name = "Trigger", .inputs = 1, .tick = tickTrigger, .check = noCheck};
  // It draws only in frames where its pattern wraps, but those are not known from the row, so
  // drawsInAnyFrame counts it along with the noise.
  t[type::kTriggerSequencer] = {.name = "TriggerSequencer",
                                .inputs = 4,
                                .paramWords = 17,
                                .tick = tickTriggerSequencer,
                                .check = checkTriggerSequencer,
                                .draws = Draws::kOnWrap,
                                .drawTest = sequencerNeverJumps};
  // Input 0 can be the source instead of a slot, chosen by the same low bits that checkSampleSlot
  // tests. The state has to start with the sample source fields.
  t[type::kSamplePlayer] = {.name = "SamplePlayer",
                            .inputs = 7,
                            .paramWords = 1,
                            .tick = tickSamplePlayer,
                            .check = checkSampleSlot,
                            .sampleSource = true,
                            .sourceFromInput = true};
  t[type::kSvf] = {.name = "Svf",
                   .inputs = 3,
                   .paramWords = 1,
                   .tick = tickSvf,
                   .check = checkSvf,
                   .readsVoice = layout::kKeyTracking};
  t[type::kNegate] = {.name = "Negate", .inputs = 1, .tick = tickNegate, .check = noCheck};
  t[type::kSpeech] = {.name = "Speech",
                      .tick = tickSpeech,
                      .check = noCheck,
                      .sampleSource = true,
                      .takesText = true,
                      .fixedOnceTaken = true,
                      .order = kNoInputs};
  t[type::kDlsWave] = {.name = "DlsWave",
                       .paramWords = 1,
                       .tick = tickDlsWave,
                       .check = checkDlsWave,
                       .sampleSource = true,
                       .fixedOnceTaken = true,
                       .order = kNoInputs};
  t[type::kSampleGlide] = {.name = "SampleGlide",
                           .inputs = 3,
                           .paramWords = 1,
                           .tick = tickSampleGlide,
                           .check = noCheck,
                           .readsVoice = layout::kKeyTracking};
  // Shares checkSampleSlot with the sample player, so the source bits and slot bits of word 0 must
  // stay laid out alike for both types.
  t[type::kGrainTable] = {.name = "GrainTable",
                          .inputs = 5,
                          .paramWords = 1,
                          .tick = tickGrainTable,
                          .check = checkSampleSlot,
                          .sampleSource = true,
                          .sourceFromInput = true,
                          .buildsInFirstTick = true};
  t[type::kFormant] = {.name = "Formant",
                       .inputs = 2,
                       .paramWords = 1,
                       .tick = tickFormant,
                       .check = checkFormant,
                       .buildsInFirstTick = true};
  // isConstant recognises a constant by this order, not by its type id; another row given the same
  // order would be taken to hold one value in every frame.
  t[type::kConstant] = {
      .name = "Constant", .tick = tickConstant, .check = noCheck, .order = kConstant};
  t[type::kVoicePitchedIncrement] = voiceParamRow(tickVoicePitchedIncrement);
  t[type::kVoicePitchedNote] = voiceParamRow(tickVoicePitchedNote);
  t[type::kVoiceVelocity] = voiceParamRow(tickVoiceVelocity);
  t[type::kVoiceTrigger] = voiceParamRow(tickVoiceTrigger);
  t[type::kVoiceGate] = voiceParamRow(tickVoiceGate);
  t[type::kVoiceReserved] = voiceParamRow(tickVoiceReserved);
#ifdef EXEMUSIC_SMALL_PLAYER
  // Its song was validated when it was packed: without the checks here their code is left out.
  for (NodeTypeInfo& row : t) row.check = nullptr;
#endif
  // In the small player the checks are null while names and routines remain, so code built for it
  // must not call check.
  return t;
}

}  // namespace

// The extern declaration in the header gives this const table external linkage; otherwise a const
// at namespace scope would be private to this source.
const std::array<NodeTypeInfo, kNodeTypeCount> kNodeTypes = makeNodeTypes();

}  // namespace exemusic
