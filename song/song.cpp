// The shipped song, "First Light", by the Null Pointer Ensemble: 120 bpm, 108 bars of 4/4.
//
//   bars     section    what plays
//   1-8      intro      pad and sung vowel open up, kick enters halfway
//   9-24     build      kick, hats, bass and arpeggio; snare from bar 13; strings and the
//                       pluck motif from bar 17; a riser, toms into the main part
//   25-48    main       full groove: drums, percussion, ducked bass and pad, arpeggio, pluck
//                       stabs, piano counter-melody, vocal chops
//   49-60    breakdown  drums out; Dm Am F E; choir swells, vowel, the spoken line
//   61-68    rise       drums and arpeggio return, a long riser, toms
//   69-92    climax     everything: sixteenth hats, varied motif, choir, strings, metal bar
//   93-108   outro      strings, vowel and pad; the motif once more; the master fades out
//
// Channels: 0 kick, 1 snare and clap, 2 hats, 3 percussion, 4 bass, 5 pad, 6 arpeggio,
// 7 pluck, 8 choir, 9 speech, 10 chops, 11 strings, 12 counter-melody (piano), 13 riser,
// 14 vowel, 15 toms.
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "song/instruments.h"
#include "song/samples.h"
#include "song/score.h"
#include "songkit/effects.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"

namespace {

using namespace songkit;

// Each channel's level into the mix.
struct ChannelLevels {
  double kick = 0.95, snare = 1.9, hats = 2.4, percussion = 0.4, bass = 0.3, pad = 0.22,
         arpeggio = 0.22, pluck = 0.3, choir = 0.45, speech = 4.0, chops = 1.0, strings = 0.28,
         counter = 0.5, riser = 0.35, vowel = 0.3, toms = 0.7;
};
constexpr double kMasterGain = 0.5;  // into the limiter

Song compose() {
  Song song;
  song.title = "First Light";
  song.author = "Null Pointer Ensemble";
  song.comment = "Sixteen channels of synthesized sound, written with songkit.";
  for (auto [channel, name] : {std::pair{score::kKick, "kick"},
                               {score::kSnare, "snare"},
                               {score::kHats, "hats"},
                               {score::kPercussion, "percussion"},
                               {score::kBass, "bass"},
                               {score::kPad, "pad"},
                               {score::kArp, "arpeggio"},
                               {score::kPluck, "pluck"},
                               {score::kChoir, "choir"},
                               {score::kSpeech, "speech"},
                               {score::kChops, "chops"},
                               {score::kStrings, "strings"},
                               {score::kCounter, "piano"},
                               {score::kRiser, "riser"},
                               {score::kVowel, "vowel"},
                               {score::kTom, "toms"}}) {
    song.channelName(channel, name);
  }
  song.tempo = static_cast<float>(score::kTempo);
  song.framesPerTick = score::kFramesPerTick;
  song.totalFrames = score::kTotalFrames;
  Graph& g = song.graph;

  song.addSample(instruments::kSlotVocalChop, samples::kRate, samples::vocalChop());
  song.addSample(instruments::kSlotMetalHit, samples::kRate, samples::metalHit());

  const ChannelLevels level;
  auto out = [&](int channel, NodeRef signal, double gain) {
    return song.channelOutput(channel, signal, gain);
  };
  NodeRef kick = out(score::kKick, instruments::kick(song), level.kick);
  NodeRef snare = out(score::kSnare, instruments::snare(song), level.snare);
  NodeRef hats = out(score::kHats, instruments::hats(song), level.hats);
  NodeRef percussion = out(score::kPercussion, instruments::percussion(song), level.percussion);
  NodeRef bass = out(score::kBass, instruments::bass(song), level.bass);
  NodeRef pad = out(score::kPad, instruments::pad(song), level.pad);
  NodeRef arpeggio = out(score::kArp, instruments::arpeggio(song), level.arpeggio);
  NodeRef pluck = out(score::kPluck, instruments::pluck(song), level.pluck);
  NodeRef choir = out(score::kChoir, instruments::choir(song), level.choir);
  NodeRef speech = out(score::kSpeech, instruments::speech(song), level.speech);
  NodeRef chops = out(score::kChops, instruments::chops(song), level.chops);
  NodeRef strings = out(score::kStrings, instruments::strings(song), level.strings);
  NodeRef counter = out(score::kCounter, instruments::counter(song), level.counter);
  NodeRef riser = out(score::kRiser, instruments::riser(song), level.riser);
  NodeRef vowel = out(score::kVowel, instruments::vowel(song), level.vowel);
  NodeRef toms = out(score::kTom, instruments::toms(song), level.toms);

  // Bass and pad duck under the kick.
  NodeRef ducked = compressor(
      g, sum(g, {bass, pad}), kick,
      {.threshold = 0.75 - 24.0 / 128, .ratio = -1.0 / 3, .attack = 0.02, .release = 0.12});
  // One shared hall for the sustained parts, after a 32 ms pre-delay.
  NodeRef sends = sum(g, {multiply(g, snare, 0.3), pad, choir, strings, vowel, speech, counter,
                          multiply(g, chops, 0.5)});
  NodeRef hall = reverb(g, delay(g, sends, 0.25, DelayTime::kUnit128Ms),
                        {.level = 0.32, .room = 0.82, .damping = 0.45, .mix = 1.0, .width = 1.0});
  NodeRef dry = sum(g, {kick, snare, hats, percussion, ducked, arpeggio, pluck, choir, speech,
                        chops, strings, counter, riser, vowel, toms});
  // The master level is channel 0's controller 7, which fades the song out at its end.
  NodeRef master = multiply(g, sum(g, {dry, multiply(g, hall, 0.35)}),
                            controller(g, score::kKick, score::kLevel, kMasterGain * 128.0 / 127));
  // A fast limiter keeps the peaks below -1 dBFS.
  NodeRef limited =
      compressor(g, master, master,
                 {.threshold = 0.75 - 2.5 / 128, .ratio = -1.0, .attack = 0.0, .release = 0.05});
  song.setOutput(limited, 1.0);

  score::writeScore(song);
  return song;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: exemusic-song-gen SONG_FILE INFO_FILE\n");
    return 2;
  }
  try {
    Song song = compose();
    writeFile(argv[1], song.build());
    std::ofstream info(argv[2]);
    info << song.title << '\n' << song.author << '\n';
    if (!info) throw std::runtime_error(std::string(argv[2]) + ": cannot write the file");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exemusic-song-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
