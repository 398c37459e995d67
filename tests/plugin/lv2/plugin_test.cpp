// The plugin in a lilv host: the bundle as hosts see it, the song's instruments played from MIDI
// byte for byte as the renderer plays the same events, in any block lengths, without an
// allocation in run(), a song chosen, saved and restored, and a bad song file refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"
#include "tests/plugin/lv2/lv2_host.h"
#include "tests/plugin/lv2/tone.h"
#include "tests/support/live_song.h"
#include "tests/support/render_cli.h"

namespace exemusic::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kTick = 64;
constexpr std::uint32_t kLatency = kTick / 2;
constexpr std::uint64_t kFrames = 64 * 300;

class TempDir {
 public:
  TempDir() {
    std::string pattern = fs::temp_directory_path() / "exemusic-lv2-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// What exemusic-render writes for a song file: the frames after the WAV header.
std::vector<float> renderedFrames(const std::string& song, std::uint64_t frames,
                                  const TempDir& dir) {
  const std::string wav = dir.file("reference.wav");
  const RenderResult said =
      runRender("--quiet --no-bank --frames " + std::to_string(frames) + " -o " + wav + " " + song);
  EXPECT_EQ(said.status, 0) << said.output;
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out((bytes.size() - 44) / 4);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 4);
  return out;
}

// The player's performance as MIDI: the events of a tick at a frame somewhere inside the tick
// before it (or at the tick's start itself), from which the plugin takes them to that tick.
std::vector<Midi> asMidi(const std::vector<PlayedEvent>& events) {
  std::vector<Midi> midi;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const PlayedEvent& e = events[i];
    // An event at host frame f acts on the first tick whose first frame plays at f or later:
    // tick k plays from frame latency + 64k.
    const std::uint64_t tickPlays = kLatency + std::uint64_t{kTick} * e.tick;
    const std::uint64_t early = e.tick == 0 ? 0 : (e.tick * 37) % kTick;  // 0..63 frames before
    const std::uint64_t frame = tickPlays - std::min<std::uint64_t>(early, tickPlays);
    const auto channel = static_cast<std::uint8_t>(e.channel);
    const auto number = static_cast<std::uint8_t>(e.number);
    const auto value = static_cast<std::uint8_t>(e.value);
    switch (e.kind) {
      case PlayedEvent::kNoteOn:
        midi.push_back({frame, {static_cast<std::uint8_t>(0x90 | channel), number, value}});
        break;
      case PlayedEvent::kNoteOff:
        // Both forms of note-off.
        midi.push_back(
            {frame, i % 2 == 0
                        ? std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0x80 | channel),
                                                      number, 64}
                        : std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0x90 | channel),
                                                      number, 0}});
        break;
      case PlayedEvent::kController:
        midi.push_back({frame, {static_cast<std::uint8_t>(0xB0 | channel), number, value}});
        break;
    }
  }
  std::stable_sort(midi.begin(), midi.end(),
                   [](const Midi& a, const Midi& b) { return a.frame < b.frame; });
  return midi;
}

// The plugin's output is the renderer's, later by the latency; before it, silence.
void expectShiftedByLatency(const std::vector<float>& played, const std::vector<float>& rendered,
                            std::uint32_t latency) {
  ASSERT_GE(played.size(), 2 * latency);
  for (std::size_t i = 0; i < 2 * latency; ++i) ASSERT_EQ(played[i], 0.0f) << "frame " << i / 2;
  const std::size_t n = std::min(played.size() - 2 * latency, rendered.size());
  ASSERT_GT(n, 0u);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(std::memcmp(&played[2 * latency + i], &rendered[i], sizeof(float)), 0)
        << "frame " << latency + i / 2 << ": " << played[2 * latency + i] << " against "
        << rendered[i];
  }
}

class Lv2Plugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lilv_ = new LilvWorldFixture; }
  static void TearDownTestSuite() {
    delete lilv_;
    lilv_ = nullptr;
  }
  // A host that plays the test song from frame 0.
  std::unique_ptr<PluginHost> hostWithSong(const std::string& song) {
    auto host = std::make_unique<PluginHost>(*lilv_);
    EXPECT_TRUE(host->ok());
    host->chooseSong(song);
    return host;
  }
  static LilvWorldFixture* lilv_;
  TempDir dir_;
};

LilvWorldFixture* Lv2Plugin::lilv_ = nullptr;

TEST_F(Lv2Plugin, BundleShowsItsPortsToHosts) {
  // The command-line tools of lilv, finding it by LV2_PATH (with the system's vocabularies).
  const std::string env =
      std::string("LV2_PATH=") + EXEMUSIC_LV2_DIR + ":/usr/lib/lv2:/usr/local/lib/lv2 ";
  EXPECT_NE(runCommand(env + "lv2ls").output.find(kPluginUri), std::string::npos);
  const std::string info = runCommand(env + "lv2info " + kPluginUri).output;
  for (const char* expected :
       {"Class:             Instrument Plugin", "Has latency:       yes, reported by port 4",
        "http://lv2plug.in/ns/ext/urid#map", "Symbol:      control", "Symbol:      out_left",
        "Symbol:      out_right", "Symbol:      latency",
        "http://lv2plug.in/ns/lv2core#reportsLatency", "http://lv2plug.in/ns/ext/state#interface",
        "http://lv2plug.in/ns/ext/worker#interface"}) {
    EXPECT_NE(info.find(expected), std::string::npos) << expected << " not in\n" << info;
  }

  // The bundle's data against the LV2 vocabularies.
  const std::string bundle = EXEMUSIC_LV2_BUNDLE;
  const std::string validation =
      runCommand("lv2_validate " + bundle + "/manifest.ttl " + bundle + "/exemusic.ttl").output;
  EXPECT_NE(validation.find("Found 0 errors"), std::string::npos) << validation;

  // What lv2info leaves out: the control port's MIDI, the song parameter and its range.
  const LilvPlugin* plugin = lilv_->plugin();
  ASSERT_NE(plugin, nullptr);
  LilvWorld* world = lilv_->world();
  auto uri = [world](const char* u) { return lilv_new_uri(world, u); };
  LilvNode* atomPort = uri(LV2_ATOM__AtomPort);
  LilvNode* bufferType = uri(LV2_ATOM__bufferType);
  LilvNode* sequence = uri(LV2_ATOM__Sequence);
  LilvNode* midiEvent = uri(LV2_MIDI__MidiEvent);
  LilvNode* writable = uri(LV2_PATCH__writable);
  LilvNode* range = uri("http://www.w3.org/2000/01/rdf-schema#range");
  LilvNode* pathType = uri(LV2_ATOM__Path);
  LilvNode* song = uri(kSongParameter);
  const LilvPort* control = lilv_plugin_get_port_by_index(plugin, 0);
  EXPECT_TRUE(lilv_port_is_a(plugin, control, atomPort));
  LilvNodes* buffers = lilv_port_get_value(plugin, control, bufferType);
  EXPECT_TRUE(lilv_nodes_contains(buffers, sequence));
  EXPECT_TRUE(lilv_port_supports_event(plugin, control, midiEvent));
  LilvNode* parameter = lilv_world_get(world, lilv_plugin_get_uri(plugin), writable, nullptr);
  EXPECT_TRUE(lilv_node_equals(parameter, song));
  LilvNode* songRange = lilv_world_get(world, song, range, nullptr);
  EXPECT_TRUE(lilv_node_equals(songRange, pathType));
  lilv_nodes_free(buffers);
  for (LilvNode* node : {atomPort, bufferType, sequence, midiEvent, writable, range, pathType, song,
                         parameter, songRange}) {
    lilv_node_free(node);
  }
}

struct BlockCase {
  const char* name;
  std::vector<std::uint32_t> blocks;
};

class Lv2Blocks : public Lv2Plugin, public ::testing::WithParamInterface<BlockCase> {};

// Item by item: the song's own events are not played, the played ones sound where they took
// effect, exactly, and the host's blocks change no byte; run() allocates nothing.
TEST_P(Lv2Blocks, PlaysAsTheRendererWithoutAllocating) {
  const std::string song = dir_.file("live.exsong");
  writeFile(song, liveSong().build());
  const std::vector<PlayedEvent> events = livePerformance();
  const std::string reference = dir_.file("reference.exsong");
  writeFile(reference, liveSongWith(events, static_cast<std::int32_t>(kFrames)).build());
  const std::vector<float> rendered = renderedFrames(reference, kFrames, dir_);

  auto host = hostWithSong(song);
  const std::vector<float> played =
      host->play(asMidi(events), kFrames + kLatency, GetParam().blocks, true);
  EXPECT_EQ(host->latency(), static_cast<float>(kLatency));
  expectShiftedByLatency(played, rendered, kLatency);
  EXPECT_EQ(host->allocationsInRun(), 0u);
  EXPECT_TRUE(host->log().empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, Lv2Blocks,
                         ::testing::Values(BlockCase{"one", {1}}, BlockCase{"seventeen", {17}},
                                           BlockCase{"tick", {64}}, BlockCase{"block", {256}},
                                           BlockCase{"large", {4096}},
                                           BlockCase{"changing", {1, 17, 4096, 64, 256, 5, 300}}),
                         [](const ::testing::TestParamInfo<BlockCase>& param) {
                           return param.param.name;
                         });

// At other host rates the engine still renders at 44100 Hz and the plugin resamples: a held A
// (440 Hz) sounds at its pitch within a cent and at its level within 0.1 dB, the latency grows
// by the resampler's delay, and run() still allocates nothing.
TEST_F(Lv2Plugin, OtherRatesKeepPitchAndLevel) {
  const std::string song = dir_.file("tone.exsong");
  writeFile(song, toneSong());
  auto measure = [&](double rate, double* level, float* latency) {
    PluginHost host(*lilv_, rate);
    EXPECT_TRUE(host.ok());
    host.chooseSong(song);
    const auto second = static_cast<std::uint64_t>(rate);
    const std::vector<float> played =
        host.play({{0, {0x90, 69, 100}}}, 2 * second, {256, 17, 1000}, true);
    EXPECT_EQ(host.allocationsInRun(), 0u) << rate << " Hz";
    *latency = host.latency();
    std::vector<float> left(played.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = played[2 * i];
    // The second half of the first second onward: well past the attack.
    *level = levelOf(left, second / 2, second / 2 + second);
    return pitchOf(left, second / 2, second / 2 + second, rate);
  };
  double reference = 0.0;
  float baseLatency = 0.0f;
  EXPECT_NEAR(cents(measure(44100, &reference, &baseLatency), 440.0), 0.0, 1.0);
  EXPECT_EQ(baseLatency, static_cast<float>(kLatency));
  for (double rate : {48000.0, 88200.0, 96000.0}) {
    double level = 0.0;
    float latency = 0.0f;
    const double hz = measure(rate, &level, &latency);
    EXPECT_NEAR(cents(hz, 440.0), 0.0, 1.0) << rate << " Hz: " << hz << " Hz";
    EXPECT_NEAR(20.0 * std::log10(level / reference), 0.0, 0.1) << rate << " Hz";
    EXPECT_GT(latency, kLatency * rate / 44100.0) << rate << " Hz";
  }
}

// The host's tempo (time:Position) is the tempo that tempo-synced nodes read: a tempo-synced
// tremolo on the song's voices sounds as the renderer renders the song written at that tempo.
TEST_F(Lv2Plugin, HostTempoDrivesTempoSyncedNodes) {
  auto tremoloSong = [](float tempo, bool withNote) {
    using namespace songkit;
    Song song;
    song.tempo = tempo;
    song.totalFrames = 64 * 200;
    Graph& g = song.graph;
    NodeRef voice;
    {
      VoiceScope scope(g);
      NodeRef tone = unisonOscillator(g, {.gain = 0.5}, {.followPitch = true});
      voice = envelopedVoice(g, tone, adsr(g, {.sustain = 1.0}));
    }
    NodeRef tremolo = oscillator(g, {.rate = beats(0.25)},
                                 {.output = OscillatorOutput::kUnipolar, .tempoSync = true});
    song.setOutput(
        song.channelOutput(0, song.channelList(0, {voiceManager(g, voice, {})}), tremolo), 1.0);
    if (withNote) song.noteOn(0, 0, 69, 100);
    return song.build();
  };
  const std::string song = dir_.file("tremolo.exsong");
  writeFile(song, tremoloSong(120.0f, false));
  const std::string reference = dir_.file("reference.exsong");
  writeFile(reference, tremoloSong(93.0f, true));
  const std::vector<float> rendered = renderedFrames(reference, 64 * 200, dir_);

  auto host = hostWithSong(song);
  host->tempoAt(0, 93.0f);
  const std::vector<float> played = host->play({{0, {0x90, 69, 100}}}, 64 * 200, {100});
  expectShiftedByLatency(played, rendered, kLatency);
}

// Without a song chosen, the shipped song's instruments play (its bass on channel 4, arpeggio
// on 6, speech on 9) once the master level, channel 0's controller 7, is up: controllers start at
// 0, as in a render. Nothing allocates, not even the speech.
TEST_F(Lv2Plugin, ShippedSongPlaysWithoutAChoice) {
  PluginHost host(*lilv_);
  ASSERT_TRUE(host.ok());
  const std::vector<float> silent = host.play({}, 4096, {256});
  EXPECT_EQ(*std::max_element(silent.begin(), silent.end()), 0.0f);
  const std::vector<float> played =
      host.play({{4096, {0xB0, 7, 127}},
                 {4096, {0x94, 40, 120}},
                 {4096 + 20000, {0x84, 40, 0}},
                 {30000, {0x99, 60, 100}},  // the speech, spoken when the song was loaded
                 {30000, {0x96, 60, 100}},  // the arpeggio, whose notes come later
                 {30000, {0x96, 64, 100}},
                 {40000, {0x89, 60, 0}}},
                44100, {256}, true);
  float loudest = 0.0f;
  for (float v : played) loudest = std::max(loudest, std::abs(v));
  EXPECT_GT(loudest, 0.01f);
  EXPECT_EQ(host.allocationsInRun(), 0u);
}

// Dense chords on every key, fast repeated notes and controller sweeps on all channels, for
// many blocks: no call of the allocator, and the voices are stolen rather than the heap asked.
TEST_F(Lv2Plugin, DensePlayingAllocatesNothing) {
  const std::string song = dir_.file("live.exsong");
  writeFile(song, liveSong().build());
  auto host = hostWithSong(song);
  std::vector<Midi> midi;
  for (std::uint64_t t = 0; t < 400; ++t) {
    const std::uint64_t frame = t * 50;
    for (std::uint8_t k = 30; k < 100; k += 2) {
      midi.push_back({frame, {static_cast<std::uint8_t>(t % 2 == 0 ? 0x90 : 0x80), k, 100}});
    }
    midi.push_back({frame + 3, {0x91, static_cast<std::uint8_t>(40 + t % 40), 90}});
    midi.push_back({frame + 7, {0x81, static_cast<std::uint8_t>(40 + t % 40), 0}});
    for (std::uint8_t c = 0; c < 16; ++c) {
      midi.push_back(
          {frame + 11,
           {static_cast<std::uint8_t>(0xB0 | c), 7, static_cast<std::uint8_t>((t * 5 + c) % 128)}});
    }
  }
  host->play(midi, 400 * 50 + 4096, {17, 256, 1, 64}, true);
  EXPECT_EQ(host->allocationsInRun(), 0u);
}

// A song chosen through the parameter is saved with the host's state (its path and its bytes)
// and restored into a new instance, which then plays it as the first did; with the file gone,
// the saved bytes still give the same song.
TEST_F(Lv2Plugin, SongTravelsWithTheHostsState) {
  const std::string song = dir_.file("chosen.exsong");
  writeFile(song, liveSong().build());
  const std::vector<Midi> midi = asMidi(livePerformance());

  auto first = hostWithSong(song);
  LilvState* state = lilv_state_new_from_instance(
      lilv_->plugin(), first->instance(), first->urids().feature(), nullptr, nullptr, nullptr,
      dir_.file("").c_str(),
      [](const char*, void*, std::uint32_t*, std::uint32_t*) -> const void* { return nullptr; },
      nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, first->features());
  ASSERT_NE(state, nullptr);
  const std::vector<float> expected = first->play(midi, 64 * 120, {256});

  for (bool fileGone : {false, true}) {
    if (fileGone) fs::remove(song);
    PluginHost second(*lilv_);
    ASSERT_TRUE(second.ok());
    lilv_state_restore(state, second.instance(), nullptr, nullptr, 0, second.features());
    const std::vector<float> played = second.play(midi, 64 * 120, {100});
    EXPECT_EQ(played, expected) << (fileGone ? "from the saved bytes" : "from the file");
    if (!fileGone) {
      EXPECT_TRUE(second.log().empty()) << second.log().front();
    } else {
      ASSERT_FALSE(second.log().empty());
      EXPECT_NE(second.log().front().find("cannot read"), std::string::npos)
          << second.log().front();
    }
  }
  lilv_state_free(state);
}

// An invalid or unreadable file: the song playing goes on exactly as without the request, and
// the host's log gets the renderer's own line for the file.
TEST_F(Lv2Plugin, BadSongFileLeavesTheSongPlaying) {
  const std::string song = dir_.file("good.exsong");
  writeFile(song, liveSong().build());
  std::vector<std::uint8_t> bad = liveSong().build();
  bad[0] = 'X';  // not a song file's magic
  const std::string badSong = dir_.file("bad.exsong");
  writeFile(badSong, bad);
  const std::string missing = dir_.file("missing.exsong");
  const std::vector<Midi> midi = asMidi(livePerformance());

  auto plain = hostWithSong(song);
  const std::vector<float> expected = plain->play(midi, 64 * 100, {64});

  for (const std::string& chosen : {badSong, missing}) {
    auto host = hostWithSong(song);
    std::vector<float> played = host->play(midi, 64 * 40, {64});
    host->chooseSong(chosen);
    std::vector<float> rest = host->play(midi, 64 * 60, {64});
    played.insert(played.end(), rest.begin(), rest.end());
    EXPECT_EQ(played, expected) << chosen;
    const RenderResult said = runRender("--check " + chosen);
    EXPECT_EQ(said.status, 1);
    const std::string prefix = "exemusic-render: ";
    ASSERT_EQ(said.output.rfind(prefix, 0), 0u) << said.output;
    ASSERT_EQ(host->log().size(), 1u);
    EXPECT_EQ(host->log().front(), said.output.substr(prefix.size()));
  }
}

}  // namespace
}  // namespace exemusic::testing
