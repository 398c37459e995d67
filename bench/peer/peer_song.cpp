// The peer race's patch as a song: writes peer.exsong, the same work as bench/peer/peer.csd
// (Csound) and the score of bench/peer/peer_scsynth.py (scsynth). scripts/bench.sh races them.
//
// The patch, in every one of the three:
//   score    24 chords of 12 notes (a triad in four octaves; Am F C G six times), one every
//            1378 ticks of 64 frames (88,192 frames, 2.0 s), each note held 1206 ticks (1.75 s)
//            at velocity 96; about 12 voices sound at once. 2,205,056 frames (50.0 s) in all.
//   a voice  a 4-voice unison naive saw at the note's pitch, phase offsets 0, 0.1, 0.2, 0.3,
//            voices 1 and 3 detuned about +2 cents left and -2 cents right, gain 0.125
//            -> a lowpass biquad of two stages at 2^(10 (0.6875 - 1)) x 22050 Hz (2530 Hz),
//               Q 2^(-0.46875)
//            -> a high-shelf biquad at 2^(10 (0.3125 - 1)) x 22050 Hz (188 Hz), Q as above,
//               A = 2 (+12 dB above the corner: a 12 dB low cut once the level is taken back)
//            -> times an envelope: linear attack of 0.171875^3 x 418381.75 + 1 frames,
//               exponential decay toward sustain 0.625 (control 0.3125), exponential release
//               (control 0.28125) until the level falls to 2^-16, where the voice ends; the
//               envelope's gain is the velocity (96/128)
//   global   the voices' sum x 0.25 -> a ping-pong echo (13,230-frame delay control, so 13,229
//            frames of net delay; feedback 0.4375, a one-pole low-pass of 0.375 in the loop,
//            mix 0.3125) -> a Freeverb-style reverb (input level 0.5, room 0.75, damping
//            0.375, mix 0.25, width 1) -> the output.
// The peers compute the same envelope times: the attack in seconds, the decay and release as
// exponential segments that end where ours reach 2^-16 (so every voice lives as long as ours).
// Every value here is exact in single precision, so all three read the same numbers.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "bench/peer/peer_voice.h"
#include "songkit/effects.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"

namespace {

using namespace songkit;

constexpr int kChords = 24;
constexpr std::uint32_t kStepTicks = 1378;
constexpr std::uint32_t kHeldTicks = 1206;
constexpr int kVelocity = 96;
constexpr std::int32_t kTotalFrames = 2205056;  // 34,454 ticks: the last chord and its tails

// Am F C G: the lowest note of each triad and its third and fifth.
constexpr int kRoots[4] = {45, 41, 48, 43};
constexpr int kThirds[4] = {3, 4, 4, 4};

// The voice-frames the patch computes: each note's voice counted in every frame from its start
// to the frame in which it ends (its release down to 2^-16), 288 notes of about 91,450 frames.
// scripts/bench.sh divides the time the notes take by it.
constexpr std::uint64_t kVoiceFrames = 26336736;

Song compose(bool notes) {
  Song song;
  song.title = "Peer race";
  song.tempo = 120.0f;
  song.framesPerTick = 64;
  song.totalFrames = kTotalFrames;
  Graph& g = song.graph;

  NodeRef pad = voiceManager(g, exemusic::bench::peerVoice(g), ManagerSettings{});
  NodeRef channel = song.channelOutput(0, song.channelList(0, {pad}), 0.25);
  NodeRef echo =
      echoDelay(g, channel, {.time = 13230.0, .feedback = 0.4375, .damping = 0.375, .mix = 0.3125},
                {.mode = DelayTime::kFrames, .pingPong = true});
  NodeRef room =
      reverb(g, echo, {.level = 0.5, .room = 0.75, .damping = 0.375, .mix = 0.25, .width = 1.0});
  song.setOutput(room, 1.0);

  for (int chord = 0; notes && chord < kChords; ++chord) {
    const int root = kRoots[chord % 4];
    const int triad[3] = {root, root + kThirds[chord % 4], root + 7};
    for (int octave = 0; octave < 4; ++octave) {
      for (int key : triad) {
        song.note(0, static_cast<std::uint32_t>(chord) * kStepTicks, kHeldTicks, key + 12 * octave,
                  kVelocity);
      }
    }
  }
  return song;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: exemusic-peer-gen [--without-notes] SONG_FILE\n"
      "       exemusic-peer-gen --voice-frames\n"
      "writes the peer race's patch (see scripts/bench.sh) as a song file; --without-notes writes\n"
      "the same patch and length with no notes (what the render costs without voices);\n"
      "--voice-frames prints how many voice-frames the patch's notes compute\n";
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--voice-frames") == 0) {
    std::printf("%llu\n", static_cast<unsigned long long>(kVoiceFrames));
    return 0;
  }
  const bool notes = !(argc == 3 && std::strcmp(argv[1], "--without-notes") == 0);
  if ((notes && argc != 2) || argv[argc - 1][0] == '-') {
    std::fputs(usage, stderr);
    return 2;
  }
  try {
    writeFile(argv[argc - 1], compose(notes).build());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exemusic-peer-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
