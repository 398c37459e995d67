// Writes the fuzz targets' seed corpora from the tests' own small inputs and the shipped song:
// make_corpus DIR fills DIR/song, DIR/soundfont, DIR/dls, DIR/speech_markup, DIR/midi,
// DIR/two_paths and DIR/song_two_paths.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "song/embedded_song.h"
#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"
#include "tests/support/bank_files.h"
#include "tests/support/rich_song.h"

namespace {

namespace fs = std::filesystem;
using exemusic::testing::Bytes;

void save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The smallest song: a constant into the root.
Bytes constantSong() {
  songkit::Song song;
  song.totalFrames = 1000;
  song.setOutput(songkit::add(song.graph, 0.25, songkit::Stereo{0.5f, -0.5f}), 1.0);
  return song.build();
}

// One voice manager playing a filtered oscillator, with notes and a controller move.
Bytes filteredVoiceSong() {
  using namespace songkit;
  Song song;
  song.totalFrames = 8192;
  Graph& g = song.graph;
  NodeRef voice;
  {
    VoiceScope scope(g);
    NodeRef osc = unisonOscillator(g, {.gain = 0.5}, {.voices = 3, .followPitch = true});
    NodeRef filtered = biquad(g, BiquadMode::kPeaking, osc,
                              {.frequency = 0.5, .resonance = controller(g, 0, 1, 0.2)});
    voice = envelopedVoice(g, filtered, adsr(g, {.release = 0.1}));
  }
  NodeRef manager = voiceManager(g, voice, {.lowestKey = 0, .highestKey = 127});
  song.setOutput(song.channelOutput(0, song.channelList(0, {manager}), 1.0), 1.0);
  for (int i = 0; i < 4; ++i) song.note(0, static_cast<std::uint32_t>(i * 20), 15, 48 + 7 * i, 90);
  song.controller(0, 30, 1, 127);
  return song.build();
}

// A type 1 file, 96 pulses a beat: a tempo track, then a bass note on MIDI channel 1 under an
// A minor chord on channel 2, a controller move and a drum on channel 10.
Bytes midiFile() {
  Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 0x60};
  Bytes tempo = {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0};
  Bytes notes = {0,    0x90, 0x2D, 0x64, 0,    0x91, 0x39, 0x50, 0,    0x91, 0x3C, 0x50, 0,
                 0x91, 0x40, 0x50, 0x30, 0xB0, 0x07, 0x40, 0,    0x99, 0x24, 0x70, 0x81, 0x10,
                 0x80, 0x2D, 0,    0x81, 0x40, 0x81, 0x39, 0,    0,    0x81, 0x3C, 0,    0,
                 0x81, 0x40, 0,    0,    0x89, 0x24, 0,    0,    0xFF, 0x2F, 0};
  Bytes file = header;
  for (const Bytes* track : {&tempo, &notes}) {
    Bytes chunk = {'M', 'T', 'r', 'k'};
    std::uint32_t n = static_cast<std::uint32_t>(track->size());
    for (int shift = 24; shift >= 0; shift -= 8)
      chunk.push_back(static_cast<std::uint8_t>(n >> shift));
    chunk.insert(chunk.end(), track->begin(), track->end());
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace exemusic::testing;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];

  save(dir / "song", "constant.exsong", constantSong());
  save(dir / "song", "filtered_voice.exsong", filteredVoiceSong());
  save(dir / "song", "rich.exsong", richSong());
  auto shipped = exemusic::embeddedSongFile();
  save(dir / "song", "shipped.exsong", Bytes(shipped.begin(), shipped.end()));

  save(dir / "soundfont", "three_waves.sf2", soundFont());
  save(dir / "soundfont", "broken_end.sf2", soundFont(400));
  save(dir / "dls", "one_wave.dls",
       riff("DLS ", {list("wave", {chunk("fmt ", Bytes(16, 1)), dataChunk({-32768, 16384, 32767})}),
                     list("wave", {dataChunk({1, 2, 3, 4, 5})})}));

  const char* const markup[] = {
      "<lang langid=\"409\">hello <emph>world</emph></lang>",
      "<lang langid=\"407\">guten <silence msec=\"300\"/> tag</lang>",
      "<emphasis>a &amp; b &lt; c</emphasis> <unknown attr='x'>kept</unknown>",
      "<!DOCTYPE x [<!ENTITY e \"boom\">]>&e; <?xml?> \x93quoted\x94",
  };
  for (std::size_t i = 0; i < std::size(markup); ++i)
    save(dir / "speech_markup", "markup" + std::to_string(i) + ".txt", text(markup[i]));

  save(dir / "midi", "two_channels.mid", midiFile());

  // Songs for the two render paths: the small songs and the shipped song's opening as files,
  // and a few byte strings that the song builder reads as managers with voices, globals and
  // notes (read front to back: call lengths, tick length, globals, then each voice).
  for (const char* name : {"constant.exsong", "filtered_voice.exsong", "rich.exsong"}) {
    std::ifstream in(dir / "song" / name, std::ios::binary);
    save(dir / "song_two_paths", name, Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  save(dir / "song_two_paths", "shipped.exsong", Bytes(shipped.begin(), shipped.end()));
  const Bytes builds[] = {
      {2, 7, 200, 20, 3, 2, 0, 4, 1, 6, 0, 3, 2, 1, 1, 5, 9, 11, 8, 4, 0, 2, 20, 9, 200, 30},
      {5, 1,  16, 3, 250, 40, 9, 1,  4, 4,  2, 3,  5,  8, 1,  9, 7, 3,  13, 0, 2, 2,  1, 3, 1, 2,
       3, 23, 90, 3, 100, 17, 2, 60, 8, 10, 1, 44, 88, 2, 22, 2, 5, 33, 3,  7, 1, 70, 1, 3, 6, 9},
      {0, 33, 5,  2,  11, 3,  3,  0,  1,  1, 1, 6, 3, 6, 2,  0, 0, 2, 3,
       2, 40, 3,  1,  3,  11, 20, 70, 5,  2, 7, 7, 2, 0, 23, 0, 1, 1, 1,
       9, 4,  18, 12, 1,  60, 4,  6,  90, 2, 2, 2, 2, 5, 1,  3, 9},
  };
  for (std::size_t i = 0; i < std::size(builds); ++i)
    save(dir / "two_paths", "build" + std::to_string(i), builds[i]);
  return 0;
}
