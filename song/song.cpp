// The shipped song's source. This provisional piece holds the form (120 bpm, 108 bars of 4/4,
// 3:36) and one channel of notes until the real composition replaces it.
//
//   bars    section   what plays
//   1-108   all       channel 0: a whole-note pulse on A (the voices are still silent)
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "songkit/nodes.h"
#include "songkit/songkit.h"

namespace {

constexpr std::uint32_t kTicksPerBeat = 22050 / 64;  // 120 bpm at 64 frames per tick
constexpr int kBars = 108;

songkit::Song compose() {
  using namespace songkit;
  Song song;
  song.title = "First Light (sketch)";
  song.author = "Null Pointer Ensemble";
  song.tempo = 120.0f;
  song.framesPerTick = 64;
  song.totalFrames = 9525600;
  Graph& g = song.graph;

  NodeRef voice;
  {
    VoiceScope scope(g);
    voice = multiply(g, 0.0, 0.0);
  }
  NodeRef pulse = voiceManager(g, voice, ManagerSettings{.polyphony = 3});
  NodeRef channel0 = song.channelOutput(0, song.channelList(0, {pulse}), 1.0);
  song.setOutput(mix(g, {channel0}), 0.5);
  for (int bar = 0; bar < kBars; ++bar) {
    song.note(0, static_cast<std::uint32_t>(bar) * 4 * kTicksPerBeat, 2 * kTicksPerBeat, 69, 100);
  }
  return song;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: exemusic-song-gen SONG_FILE INFO_FILE\n");
    return 2;
  }
  try {
    songkit::Song song = compose();
    songkit::writeFile(argv[1], song.build());
    std::ofstream info(argv[2]);
    info << song.title << '\n' << song.author << '\n';
    if (!info) throw std::runtime_error(std::string(argv[2]) + ": cannot write the file");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exemusic-song-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
