// exemusic-render's song tools: --info, --graph (through the real dot), --mute and --solo,
// --stems and --play without a device; and the pieces under them.
#include "tools/render/song_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_read.h"
#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/samples.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"
#include "tests/support/played_bytes.h"
#include "tests/support/render_cli.h"
#include "tools/render/node_words.h"

namespace exemusic {
namespace {

namespace fs = std::filesystem;
using testing::runCommand;
using testing::runRender;

// Two channels that play a level while their note sounds (0.5 on channel 0, 0.25 on channel
// 1) and channel 2's controller 7, which the master reads: a shared control that only
// controller events move.
struct ToolSong {
  // One song serves most tests here, so its levels, names and node counts reappear as expected
  // values below. A change to the graph or the notes has to be carried into those numbers.
  songkit::Song song;
  // Kept so that the graph test can turn these nodes into the names they have in the dot file.
  songkit::NodeRef filter, manager0, voice0;
  ToolSong() {
    using namespace songkit;
    Graph& g = song.graph;
    // A raw escape byte, which would start a colour change if it reached a terminal as it is.
    // --info has to show it as \x1b.
    song.title = "Tool\x1b[31m Song";
    song.author = "Test Band";
    // The line feed has to come out as an indented second line, the carriage return as \x0d.
    song.comment = "for the tools\nsecond line\r";
    // At 64 frames per tick this is 100 ticks; 6400 / 44100 Hz = 0.145 s, the length the tests
    // look for.
    song.totalFrames = 6400;
    // The space here and the slash in the next name test how stem file names are made: used
    // unchanged, ../bass would lead out of the stems' folder.
    song.channelName(0, "lead voice");
    song.channelName(1, "../bass");
    // Each call makes three nodes inside a VoiceScope: output, velocity and gate. It is called
    // once per manager, so the two managers do not share a voice, and --info counts two velocity
    // nodes.
    auto voice = [&] {
      VoiceScope scope(g);
      return voiceOut(g, voiceVelocity(g), 1.0, voiceGate(g));
    };
    voice0 = voice();
    manager0 = voiceManager(g, voice0, ManagerSettings{});
    NodeRef manager1 = voiceManager(g, voice(), ManagerSettings{});
    NodeRef lead = song.channelOutput(0, song.channelList(0, {manager0}), 1.0);
    NodeRef bass = song.channelOutput(1, song.channelList(1, {manager1}), 1.0);
    // Its signal input is the constant 0, which the graph test expects to find inside the label
    // and not as a node of its own.
    filter = biquad(g, BiquadMode::kLowpass, 0.0, {.frequency = 0.5, .resonance = 0.2});
    NodeRef wave = samplePlayer(g, SampleFrom::node(dlsWave(g, 7)));
    // Multiplying by 0.0 keeps the filter and the wave in the graph but silent. The levels the
    // tests read are then the notes plus the controller, whether or not a bank supplies the wave.
    NodeRef master = add(g, controller(g, 2, 7), multiply(g, sum(g, {filter, wave}), 0.0));
    song.setOutput(add(g, add(g, lead, bass), master), 1.0);
    // A level is the last argument over 128: 64 / 128 = 0.5 here and 32 / 128 = 0.25 below. Both
    // notes still sound at frames 1000 and 2000, where the tests listen.
    song.note(0, 0, 60, 60, 64);
    song.note(1, 0, 60, 48, 32);
    song.controller(2, 20, 7, 16);  // 0.125 from frame 1280
    // The returned node is not connected to the output: its text is listed by --info and it is a
    // lone node in the graph, but the expected levels contain nothing of it.
    speech(song, "hello <emph>there</emph>");
    // 640 frames at 11025 Hz last 0.058 s, which --info rounds to 0.06 s.
    song.addSample(3, 11025, std::vector<std::int16_t>(640, 0));
  }
};

// Gives each test a new folder that holds just tool.exsong, so a directory listing at the end of a
// test shows what its own runs left there.
class SongTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/exemusic-tools-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    songkit::writeFile(path("tool.exsong"), tool_.song.build());
  }
  // gtest calls this after a failed ASSERT in the test body too, so the folder goes away either
  // way.
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The left lane of frame n of a WAV file.
  static float left(const std::string& file, std::size_t n) {
    std::vector<std::uint8_t> bytes = readWholeFile(file);
    float value = -1;
    // After a 44-byte header each frame takes 8 bytes, two 4-byte floats: frame 1000 starts at
    // byte 8044. A file too short for the whole frame leaves -1, a level no test expects.
    if (bytes.size() >= 44 + 8 * (n + 1)) std::memcpy(&value, bytes.data() + 44 + 8 * n, 4);
    return value;
  }
  std::vector<std::string> fileNames(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no particular order; sorting lets callers compare with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  ToolSong tool_;
  fs::path dir_;
};

TEST_F(SongTools, InfoDescribesTheSongWithItsTextsEscaped) {
  testing::RenderResult r = runRender("--info " + path("tool.exsong"));
  ASSERT_EQ(r.status, 0) << r.output;
  // The wave's name comes from the bank.
  const bool bank = fs::exists("/usr/share/sounds/sf2/TimGM6mb.sf2");
  // Both outcomes are accepted according to the machine: with the bank file installed wave 7 has a
  // name, without it the line says so.
  EXPECT_NE(r.output.find(bank ? "bank waves:\n    7  FluteF8\n" : "    7  (not in the bank)\n"),
            std::string::npos)
      << r.output;
  // With --no-bank the name has to be missing even on a machine that has the bank.
  testing::RenderResult noBank = runRender("--info --no-bank " + path("tool.exsong"));
  EXPECT_NE(noBank.output.find("bank waves:\n    7  (not in the bank)\n"), std::string::npos)
      << noBank.output;
  // Fragments and not the whole output, so new lines in the report do not break the test. The two
  // velocity nodes and two managers come from the two voices, the single Biquad from the master.
  for (const char* expected : {
           "title:           Tool\\x1b[31m Song\n",
           "author:          Test Band\n",
           "comment:         for the tools\n                 second line\\x0d\n",
           "length:          0:00.145 (6400 frames)\n",
           "tempo:           120 bpm\n",
           "frames per tick: 64\n",
           "   0  lead voice                 1 notes       0 controller events\n",
           "   1  ../bass                    1 notes       0 controller events\n",
           "   2  -                          0 notes       1 controller events\n",
           "      2  VoiceManager\n",
           "      2  VoiceParam velocity\n",
           "      1  Biquad\n",
           "(channel 0 (lead voice); keys 0-127, up to 64 voices): 3 nodes\n"
           "    VoiceOut, VoiceParam gate, VoiceParam velocity\n",
           "  slot  3  11025 Hz       640 frames (0.06 s)\n",
           ": hello <emph>there</emph>\n",
       }) {
    EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\nin:\n" << r.output;
  }
  // Covers the whole report, so a text printed unescaped in some other place fails as well.
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(fileNames(dir_), std::vector<std::string>{"tool.exsong"});
}

// dot itself reads the file: the nodes and edges it lays out are the song's.
TEST_F(SongTools, GraphIsValidDotWithTheSongsNodesAndEdges) {
  if (runCommand("command -v dot").status != 0) GTEST_SKIP() << "graphviz is not installed";
  testing::RenderResult r = runRender("--graph " + path("g.dot") + " " + path("tool.exsong"));
  ASSERT_EQ(r.status, 0) << r.output;
  // The plain format has one line per item: "node NAME ..." and "edge TAIL HEAD ...". That is why
  // the second and third words are enough below.
  testing::RenderResult plain = runCommand("dot -Tplain " + path("g.dot"));
  ASSERT_EQ(plain.status, 0) << plain.output;

  // 23 names are expected, the unconnected speech among them. The other 22 each feed one reader,
  // except the root, which gives the 21 edges checked further down.
  std::set<std::string> nodes;
  std::set<std::pair<std::string, std::string>> edges;
  std::istringstream lines(plain.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, a, b;
    // Lines with fewer words, such as the closing "stop", leave a and b empty; they are passed
    // over because their kind is neither node nor edge.
    words >> kind >> a >> b;
    if (kind == "node") nodes.insert(a);
    if (kind == "edge") edges.insert({a, b});
  }
  const songkit::Song& song = tool_.song;
  // A node is called n plus the index of its word in the song file, so the root at word 0 is n0.
  auto id = [&](songkit::NodeRef ref) { return "n" + std::to_string(song.wordIndex(ref)); };
  // Root, two AutoOffs and lists, two managers with their three-node voices, the master's
  // eight nodes (with the wave and its player), the two channels' sum and the speech:
  // constants are folded into labels, not nodes.
  EXPECT_EQ(nodes.size(), 1u + 4 + 2 + 6 + 8 + 1 + 1) << plain.output;
  for (const std::string& n :
       {std::string("n0"), std::string("n3"), std::string("n6"), std::string("n51"),
        id(tool_.filter), id(tool_.manager0), id(tool_.voice0)}) {
    EXPECT_EQ(nodes.count(n), 1u) << n;
  }
  // Edges run from an input to the node that reads it, the way the signal flows.
  EXPECT_EQ(edges.count({"n51", "n3"}), 1u);  // channel 0's list into its AutoOff
  EXPECT_EQ(edges.count({id(tool_.manager0), "n51"}), 1u);
  EXPECT_EQ(edges.count({id(tool_.voice0), id(tool_.manager0)}), 1u);  // the voice template
  // Into the root, the two sums and the channels' AutoOffs, lists and managers, the voices'
  // roots, and the master's: the limiter's product, the wave and its player.
  EXPECT_EQ(edges.size(), 1u + 4 + 2 + 2 + 2 + 4 + 6) << plain.output;
  // Words, not bits; constants in the label of the node that reads them.
  const std::string dot =
      std::string(reinterpret_cast<const char*>(readWholeFile(path("g.dot")).data()),
                  readWholeFile(path("g.dot")).size());
  // The doubled backslash stands for a backslash and an n in the file, which dot reads as a line
  // break within the label.
  EXPECT_NE(dot.find("Biquad\\nlowpass\\nsignal = 0\\nfrequency = 0.5\\nresonance = 0.2"),
            std::string::npos)
      << dot;
  EXPECT_NE(dot.find("subgraph cluster_channel_0 {\n    label=\"channel 0 (lead voice)\""),
            std::string::npos);
  EXPECT_NE(dot.find("subgraph cluster_voice_0"), std::string::npos);
  // The title is escaped twice: the escape byte becomes \x1b, then its backslash is doubled
  // because dot treats a backslash in a quoted string as special.
  EXPECT_NE(dot.find("label=\"Tool\\\\x1b[31m Song by Test Band\""), std::string::npos) << dot;
  EXPECT_NE(dot.find("{ rank=sink; n0; }"), std::string::npos);
}

// The controller event falls at tick 20, frame 20 * 64 = 1280, so frame 1000 lies before it and
// frame 2000 after. Channel 2's event has to work even when that channel is muted or not soloed.
TEST_F(SongTools, MuteAndSoloDropNotesButNotControllers) {
  struct Case {
    const char* options;
    float beforeController;  // frame 1000: the notes alone
    float withController;    // frame 2000: plus channel 2's 0.125
  };
  // Mute is taken away from solo: --solo 0-1 --mute 1 leaves channel 0 alone. --solo 2 leaves no
  // notes, just the controller's 0.125.
  const Case cases[] = {
      {"", 0.75f, 0.875f},         {"--solo 0", 0.5f, 0.625f},
      {"--mute 0", 0.25f, 0.375f}, {"--solo 0-1 --mute 1", 0.5f, 0.625f},
      {"--solo 2", 0.0f, 0.125f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    testing::RenderResult r = runRender(std::string(c.options) + " --quiet -o " + path("out.wav") +
                                        " " + path("tool.exsong"));
    ASSERT_EQ(r.status, 0) << r.output;
    // Exact comparison works because the levels are sums of 1/2, 1/4 and 1/8, which a float holds
    // without rounding.
    EXPECT_EQ(left(path("out.wav"), 1000), c.beforeController);
    EXPECT_EQ(left(path("out.wav"), 2000), c.withController);
  }
}

TEST_F(SongTools, StemsAreOneFilePerChannelWithNotesNamedSafely) {
  testing::RenderResult r = runRender("--stems " + path("stems") + " " + path("tool.exsong"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("rendered 2 stems of 0:00.145 into "), std::string::npos) << r.output;
  // Channel 2 has a controller event but no notes, so it gets no file. The slash in ../bass became
  // an underscore, which keeps the file inside the folder.
  ASSERT_EQ(fileNames(dir_ / "stems"),
            (std::vector<std::string>{"00-lead-voice.wav", "01-.._bass.wav"}));
  // Each stem carries the shared controller too: 0.5 becomes 0.5 + 0.125 = 0.625 by frame 2000,
  // and the bass 0.25 + 0.125 = 0.375.
  EXPECT_EQ(left(path("stems/00-lead-voice.wav"), 1000), 0.5f);
  EXPECT_EQ(left(path("stems/00-lead-voice.wav"), 2000), 0.625f);
  EXPECT_EQ(left(path("stems/01-.._bass.wav"), 2000), 0.375f);
  // A stem is the song soloed on its channel.
  ASSERT_EQ(runRender("--quiet --solo 1 -o " + path("solo.wav") + " " + path("tool.exsong")).status,
            0);
  EXPECT_TRUE(readWholeFile(path("solo.wav")) == readWholeFile(path("stems/01-.._bass.wav")));

  // Without channels 0 and 1 no channel with notes is left. That depends on the song and not on
  // the options alone, so the status is 1 and not the 2 of a usage error.
  ASSERT_EQ(
      runRender("--quiet --mute 0-1 --stems " + path("none") + " " + path("tool.exsong")).status,
      1);
}

TEST_F(SongTools, UsageErrors) {
  // A bare --mute is followed directly by the song's path, which then stands where the channel
  // list belongs. In the last case solo 0 minus mute 0 leaves no channel, which the options show
  // before any song is read.
  for (const char* options :
       {"--mute 16", "--solo 3-1", "--mute ,", "--mute", "--stems d -o x.wav", "--stems d --stats",
        "--play --stats", "--solo 0 --mute 0 --stems d"}) {
    SCOPED_TRACE(options);
    testing::RenderResult r = runRender(std::string(options) + " " + path("tool.exsong"));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("Try 'exemusic-render --help'."), std::string::npos) << r.output;
  }
  EXPECT_EQ(fileNames(dir_), std::vector<std::string>{"tool.exsong"});
}

// Without a device: the one-line notice, then the render as usual; a WAV only with -o.
TEST_F(SongTools, PlayWithoutADeviceRendersSilently) {
  // Running inside the folder makes a WAV written under a default name show up in the listing
  // below. SDL knows no driver of this name, so opening the device fails on any machine.
  const std::string env = "cd " + dir_.string() + " && SDL_AUDIODRIVER=no-such-driver ";
  testing::RenderResult r = runCommand(env + EXEMUSIC_RENDER_PATH + " --play tool.exsong");
  ASSERT_EQ(r.status, 0) << r.output;
  // rfind with position 0 can match only at the start, so this checks that the notice comes first.
  EXPECT_EQ(r.output.rfind("exemusic-render: no audio device (", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("); rendering silently\nrendered 0:00.145 in "), std::string::npos)
      << r.output;
  EXPECT_EQ(fileNames(dir_), std::vector<std::string>{"tool.exsong"});

  r = runCommand(env + EXEMUSIC_RENDER_PATH + " --play --solo 0 -o played.wav tool.exsong");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(
      runRender("--quiet --solo 0 -o " + path("plain.wav") + " " + path("tool.exsong")).status, 0);
  EXPECT_TRUE(readWholeFile(path("played.wav")) == readWholeFile(path("plain.wav")));
}

// With SDL's disk driver as the device: what reached it is the render.
TEST_F(SongTools, PlayHandsTheRenderToTheDevice) {
  // SDL's disk driver writes the samples it is given to a raw file, and a delay of 0 makes it do
  // so without waiting in real time.
  const std::string env = "cd " + dir_.string() +
                          " && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=played.raw "
                          "SDL_DISKAUDIODELAY=0 ";
  testing::RenderResult r = runCommand(env + EXEMUSIC_RENDER_PATH + " --play tool.exsong");
  ASSERT_EQ(r.status, 0) << r.output;
  // The played time is in whole seconds, so 0.145 s shows as 0:00.
  EXPECT_NE(r.output.find("played 0:00; rendered 0:00.145 in "), std::string::npos) << r.output;
  ASSERT_EQ(runRender("--quiet -o " + path("plain.wav") + " " + path("tool.exsong")).status, 0);
  const std::vector<std::uint8_t> plain = readWholeFile(path("plain.wav"));
  EXPECT_TRUE(testing::playedTheFrames(readWholeFile(path("played.raw")),
                                       std::span<const std::uint8_t>(plain).subspan(44)));
}

// SDL2 and espeak-ng, with the dozens of libraries each pulls in, are loaded only by a render
// that plays or speaks: a plain render starts without them. The loader's own trace tells.
TEST_F(SongTools, SdlAndSpeechAreLoadedOnlyWhenUsed) {
  songkit::Song quiet, spoken;
  quiet.totalFrames = spoken.totalFrames = 640;
  quiet.setOutput(songkit::negate(quiet.graph, 0.25), 1.0);
  spoken.setOutput(speech(spoken, "hello"), 1.0);
  songkit::writeFile(path("quiet.exsong"), quiet.build());
  songkit::writeFile(path("spoken.exsong"), spoken.build());
  struct Case {
    const char* arguments;
    bool sdl, speech;
  };
  // One case for each library and one for neither, so loading one because of the other would be
  // noticed.
  const Case cases[] = {
      {"-o out.wav quiet.exsong", false, false},
      {"-o out.wav spoken.exsong", false, true},
      {"--play quiet.exsong", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // With LD_DEBUG=files the dynamic loader reports each library file it handles, including those
    // opened while the program runs. The disk driver writing to /dev/null lets --play work without
    // a device.
    testing::RenderResult r =
        runCommand("cd " + dir_.string() +
                   " && LD_DEBUG=files SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "
                   "SDL_DISKAUDIODELAY=0 " EXEMUSIC_RENDER_PATH " --quiet " +
                   c.arguments);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("file=libSDL2-2.0.so.0") != std::string::npos, c.sdl);
    EXPECT_EQ(r.output.find("file=libespeak-ng.so.1") != std::string::npos, c.speech);
  }
}

TEST(SongToolParts, ChannelListsAndStemNames) {
  // Bit n stands for channel n: 2 and 5 give 4 + 32 = 36, binary 100100.
  EXPECT_EQ(parseChannelList("2,5"), ChannelSet(0b100100));
  EXPECT_EQ(parseChannelList("0-3,9"), ChannelSet(0b1000001111));
  EXPECT_EQ(parseChannelList("15"), ChannelSet(1u << 15));
  // Out of range, signed, unfinished, empty and backward lists are errors; none is read as far as
  // it makes sense.
  for (const char* bad : {"", "16", "-1", "1,", "a", "2-", "+3", "3-1"}) {
    EXPECT_THROW(parseChannelList(bad), UsageError) << bad;
  }
  EXPECT_EQ(stemFileName(5, "pad"), "05-pad.wav");
  EXPECT_EQ(stemFileName(12, ""), "12-unnamed.wav");
  // A space becomes a hyphen and a slash an underscore. The escape byte below is first written as
  // \x1b, whose backslash then turns into an underscore, while the letters of a UTF-8 name stay.
  EXPECT_EQ(stemFileName(1, "lead synth/2"), "01-lead-synth_2.wav");
  EXPECT_EQ(stemFileName(3, "Bäss\x1b"), "03-Bäss_x1b.wav");
  // The number in front keeps a name made of dots from being a folder reference.
  EXPECT_EQ(stemFileName(4, ".."), "04-...wav");
}

TEST(SongToolParts, PlaybackStartsOnlyWhenTheRenderStaysAhead) {
  struct Case {
    std::uint64_t rendered, total;
    double seconds;
    bool start;
  };
  // The question is whether rendering ends before playback catches up. With 20 of 60 s rendered in
  // 40 s, the other 40 s need 80 s more, but playback would be through after 60, so the answer is
  // no. At 40 s rendered in 44 s, the last 20 s need 22 s, well within the 40 s in hand.
  const Case cases[] = {
      {1000, 44100 * 60, 0.001, false},            // below the half-second lead
      {22050, 44100 * 60, 0.01, true},             // 50x real time
      {22050, 22050, 10.0, true},                  // all rendered
      {100, 100, 10.0, true},                      // a song shorter than the lead
      {44100, 44100 * 60, 2.0, false},             // half real time: far behind at the end
      {44100 * 20, 44100 * 60, 40.0, false},       // half real time: 40 s left fall 20 s behind
      {44100 * 40, 44100 * 60, 40.0 * 1.1, true},  // 0.91x: falls 2 s behind, 2.5 s + lead
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safelyAhead(c.rendered, c.total, c.seconds), c.start)
        << c.rendered << " of " << c.total << " in " << c.seconds << " s";
  }
}

TEST(SongToolParts, ParameterWordsInWords) {
  using songkit::ManagerSettings;
  // The polyphony field is a code and not a count: 2 is described as up to 16 voices.
  const std::uint32_t arp =
      ManagerSettings{
          .lowestKey = 48, .highestKey = 96, .arpMode = 1, .arpOctaves = 2, .polyphony = 2}
          .value();
  // The 32-bit setting is stored as two 16-bit parameter words, low half first; swapped halves
  // would decode to other settings.
  const std::uint16_t manager[] = {static_cast<std::uint16_t>(arp),
                                   static_cast<std::uint16_t>(arp >> 16)};
  EXPECT_EQ(describeParams(type::kVoiceManager, manager),
            "keys 48-96, arpeggio up, 2 octaves, pattern 0, up to 16 voices");
  // Stages are set in pairs, so stagePairs = 2 reads as 4 stages.
  const std::uint16_t biquad[] = {songkit::filterWord(8, {.stagePairs = 2, .keyTracking = true})};
  EXPECT_EQ(describeParams(type::kBiquad, biquad), "high shelf, 4 stages, key tracking");
  // A notch has no word of its own here: it is the sum of the low and high outputs and is
  // described that way.
  const std::uint16_t svf[] = {songkit::filterWord(songkit::kSvfNotch.bits(), {})};
  EXPECT_EQ(describeParams(type::kSvf, svf), "low + high");
  const std::uint16_t unison[] = {songkit::UnisonSettings{.voices = 3, .followPitch = true}.word()};
  EXPECT_EQ(describeParams(type::kUnisonOscillator, unison), "saw, 3 voices, follows pitch");
  const std::uint16_t formant[] = {12};
  EXPECT_EQ(describeParams(type::kFormant, formant), "countertenor i");
  // The channel sits above the 7 bits of the controller number: 2 * 128 + 7 = 263.
  const std::uint16_t controllerWord[] = {2 * 128 + 7};
  EXPECT_EQ(describeParams(type::kController, controllerWord), "channel 2 controller 7");
  EXPECT_EQ(typeLabel(type::kVoiceGate), "VoiceParam gate");
  EXPECT_EQ(inputName(type::kBiquad, 1), "frequency");
  // Mix inputs have no names of their own, so they are called by their position.
  EXPECT_EQ(inputName(type::kMix, 3), "in 3");
}

}  // namespace
}  // namespace exemusic
