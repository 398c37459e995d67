// A small song: a gliding bass line and a slow pad over four chords, eight bars at 120 bpm.
// Writes tune.exsong; with a MIDI file, plays that file's notes on the same two instruments.
//
//   tune [-o FILE] [MIDI_FILE]
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "songkit/effects.h"
#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/midi.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/units.h"
#include "songkit/voices.h"

using namespace songkit;

namespace {

constexpr int kBass = 0;  // song channels, and the MIDI channels a file plays them from
constexpr int kPad = 1;

// A saw through a low-pass that opens with each note; one voice slides between legato notes.
NodeRef bass(Song& song) {
  Graph& g = song.graph;
  NodeRef voice;
  {
    VoiceScope scope(g);  // nodes made here exist once per sounding note
    NodeRef saw = unisonOscillator(g, {.gain = 0.5},
                                   {.waveform = Waveform::kSaw, .voices = 2, .followPitch = true});
    NodeRef sweep = adsr(g, {.decay = seconds(0.25), .sustain = 0.0, .release = seconds(0.1)});
    NodeRef cutoff = add(g, biquadFrequency(hertz(300)), multiply(g, sweep, 0.25));
    NodeRef warm = biquad(g, BiquadMode::kLowpass, saw, {.frequency = cutoff, .resonance = 0.1});
    NodeRef amp = adsr(g, {.attack = milliseconds(5),
                           .decay = seconds(0.3),
                           .sustain = 0.7,
                           .release = milliseconds(80),
                           .gain = voiceVelocity(g)});
    voice = envelopedVoice(g, warm, amp);  // the voice ends when its envelope has died away
  }
  NodeRef manager = voiceManager(g, voice, {.lowestKey = 24, .highestKey = 60}, 0.0,
                                 /*glide*/ beats(1.0 / 16));
  return song.channelList(kBass, {manager});
}

// Five detuned saws, softened, with a slow swell; an echo of a dotted eighth.
NodeRef pad(Song& song) {
  Graph& g = song.graph;
  NodeRef voice;
  {
    VoiceScope scope(g);
    NodeRef saws = unisonOscillator(
        g, {.fine = semitones(0.05), .gain = 0.25},
        {.waveform = Waveform::kSaw, .voices = 5, .followPitch = true, .randomPhases = true});
    NodeRef soft =
        biquad(g, BiquadMode::kLowpass, saws, {.frequency = hertz(1800)}, {.stagePairs = 1});
    NodeRef amp = adsr(g, {.attack = seconds(0.8),
                           .decay = seconds(1),
                           .sustain = 0.8,
                           .release = seconds(1.5),
                           .gain = voiceVelocity(g)});
    voice = envelopedVoice(g, soft, amp);
  }
  NodeRef manager = voiceManager(g, voice, {.lowestKey = 36, .highestKey = 96, .polyphony = 2});
  return echoDelay(g, song.channelList(kPad, {manager}),
                   {.time = beats(0.75), .feedback = 0.35, .damping = 0.4, .mix = 0.25},
                   {.pingPong = true});
}

// Am F C G, a bar each, twice: the pad holds the chords, the bass walks in eighths.
void score(Song& song) {
  struct Chord {
    int root;
    int keys[3];
  } chords[] = {{45, {57, 60, 64}}, {41, {57, 60, 65}}, {48, {55, 60, 64}}, {43, {55, 59, 62}}};
  const int walk[8] = {0, 0, 12, 0, 7, 0, 12, 10};  // steps above the chord's root
  for (int bar = 0; bar < 8; ++bar) {
    const Chord& c = chords[bar % 4];
    std::uint32_t start = tickAt(song, bars(bar)), end = tickAt(song, bars(bar + 1));
    for (int key : c.keys) song.note(kPad, start, end - start, key, 80);
    for (int step = 0; step < 8; ++step) {
      std::uint32_t on = tickAt(song, beats(bar * 4 + step * 0.5));
      std::uint32_t off = tickAt(song, beats(bar * 4 + step * 0.5 + 0.45));
      song.note(kBass, on, off - on, c.root + walk[step] - 12, step % 2 == 0 ? 110 : 85);
    }
  }
}

int usage(std::FILE* out, int status) {
  std::fprintf(out,
               "usage: tune [-o FILE] [MIDI_FILE]\n"
               "  Writes the song (default tune.exsong). With a MIDI file, its channel 1 plays\n"
               "  the bass and channel 2 the pad, instead of the song's own notes.\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output = "tune.exsong", midi;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) return usage(stdout, 0);
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
      output = argv[++i];
    } else if (argv[i][0] == '-' || !midi.empty()) {
      return usage(stderr, 2);
    } else {
      midi = argv[i];
    }
  }
  try {
    Song song;
    song.title = "Tune";
    song.author = "songkit example";
    song.channelName(kBass, "bass");
    song.channelName(kPad, "pad");
    song.tempo = 120;
    song.totalFrames = 44100 * 18;  // eight bars and the pad's release
    NodeRef mix = add(song.graph, song.channelOutput(kBass, bass(song), 0.5),
                      song.channelOutput(kPad, pad(song), 0.35));
    song.setOutput(mix, 1.0);
    if (midi.empty()) {
      score(song);
    } else {
      // MIDI channels 1 and 2 (0 and 1 counted from 0) play the bass and the pad; the song
      // lasts as long as the file, and two seconds for the last release.
      song.totalFrames = 1;
      MidiReport report = importMidi(song, midi,
                                     {.channels = {{0, kBass}, {1, kPad}},
                                      .extendSong = true,
                                      .tail = seconds(2),
                                      .takeTempo = true});
      for (const std::string& problem : report.problems) {
        std::fprintf(stderr, "tune: %s: %s\n", midi.c_str(), problem.c_str());
      }
      std::printf("%s: %d notes, %d controller events\n", midi.c_str(), report.notes,
                  report.controllerEvents);
    }
    writeFile(output, song.build());
    std::printf("wrote %s\n", output.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tune: %s\n", e.what());
    return 1;
  }
  return 0;
}
