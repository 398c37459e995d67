// The player's main sequence against fakes: one event log for console, clock, keys, audio and
// renderer shows what happened in which order; the clock is virtual.
#include "driver/player.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/wav_file.h"

namespace exemusic::driver {
namespace {

namespace fs = std::filesystem;

// Runs runPlayer with every dependency replaced by a fake, then compares the recorded entries and
// the WAV file on disk with what is expected. The fixture owns one World, and the fakes that log
// hold a reference to it, so entries from different parts fall into a single order. Only sleepMs
// moves the virtual time, and the fake audio derives its position from that time unless a test
// supplies its own positions. A test sets the fakes' fields first, calls run, then reads the log.
// The tests at the end call fillPlayback, formatLength and bannerLines directly, without the
// fixture.
constexpr std::uint32_t kSongFrames = 70 * 4410;  // 7 s, a step of 4410 frames per mark
constexpr std::uint32_t kStep = kSongFrames / kMarksPerSong;

// State shared by the logging fakes. Entries carry a prefix such as "out:", "err:", "sleep:" or
// "pos:", which the tests search for and strip, so changing a prefix means changing those searches
// too.
struct World {
  std::vector<std::string> log;
  std::uint64_t nowMs = 0;
};

class FakeConsole : public Console {
 public:
  explicit FakeConsole(World& world) : world_(world) {}
  using Console::write;
  // Each call becomes one entry, so the tests also fix how the output is split into writes: a
  // progress mark has to arrive as a "#" of its own.
  void write(const char* text, std::size_t length) override {
    world_.log.push_back("out:" + std::string(text, length));
  }
  void error(const std::string& line) override { world_.log.push_back("err:" + line); }

 private:
  World& world_;
};

class FakeClock : public Clock {
 public:
  explicit FakeClock(World& world) : world_(world) {}
  // Returns at once and only advances the virtual time, so the ten second lead-in costs a test
  // nothing.
  void sleepMs(std::uint32_t ms) override {
    world_.nowMs += ms;
    world_.log.push_back("sleep:" + std::to_string(ms));
  }

 private:
  World& world_;
};

class FakeKeys : public Keys {
 public:
  explicit FakeKeys(World& world) : world_(world) {}
  void start() override { world_.log.push_back("keys:start"); }
  // Counts before comparing, so escapeAtPoll is 1-based: with 5, the fifth poll and no other
  // reports the key. Left empty, the key is never pressed.
  bool escapePressed() override {
    ++polls;
    world_.log.push_back("key?");
    return escapeAtPoll && polls == *escapeAtPoll;
  }
  std::optional<int> escapeAtPoll;
  int polls = 0;

 private:
  World& world_;
};

// The only fake without a log: the processor check leaves no entry behind.
class FakeProcessor : public Processor {
 public:
  explicit FakeProcessor(bool sse41) : sse41_(sse41) {}
  bool hasSse41() override { return sse41_; }

 private:
  bool sse41_;
};

// Plays in real (virtual) time by default; `positions` replaces that with any sequence.
class FakeAudio : public AudioOutput {
 public:
  explicit FakeAudio(World& world) : world_(world) {}
  // The notice is logged directly after "audio:start", which lets a test check it as the next
  // entry. The start time is kept so that positions count from here and not from the lead-in
  // before it.
  void start(const Playback& playback, Console& console) override {
    world_.log.push_back("audio:start");
    if (!startNotice.empty()) console.error(startNotice);
    startedMs_ = world_.nowMs;
    played = playback;
  }
  std::uint64_t position() override {
    // 44100 frames per second is 441 per 10 ms, in integer arithmetic rounded down: 128 ms gives
    // 56448 / 10 = 5644 frames. A custom function gets the pass number counted from 0, because
    // passes is raised afterwards.
    std::uint64_t p = positions ? positions(passes) : (world_.nowMs - startedMs_) * 441 / 10;
    ++passes;
    world_.log.push_back("pos:" + std::to_string(p));
    return p;
  }
  void close() override { world_.log.push_back("audio:close"); }
  std::function<std::uint64_t(int)> positions;
  int passes = 0;
  Playback played;
  std::string startNotice;

 private:
  World& world_;
  std::uint64_t startedMs_ = 0;
};

class FakeRenderer : public Renderer {
 public:
  explicit FakeRenderer(World& world) : world_(world) {
    // One tick more than the song, as the render loop writes whole ticks.
    buffer.resize(2 * (kSongFrames + 64));
    // Two floats per frame, each sample with a value of its own, so a shifted or swapped lane
    // would show up in the byte comparison with the file.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i) * 0.25f;
  }
  SongInfo load() override {
    world_.log.push_back("load");
    return SongInfo{"Tiny Tune", "Test Band", kSongFrames};
  }
  void init(Console& console) override {
    world_.log.push_back("init");
    if (!initNotice.empty()) console.error(initNotice);
  }
  void start() override { world_.log.push_back("render:start"); }
  // Answers true from query number doneAtQuery on. The file check applies to the earlier queries
  // only, so with the default of 1 it never looks at the disk; a test has to raise doneAtQuery to
  // use it.
  bool isDone() override {
    ++queries;
    world_.log.push_back("done?");
    // The file must not exist before rendering is done.
    EXPECT_FALSE(queries < doneAtQuery && fs::exists(outputPath)) << "query " << queries;
    return queries >= doneAtQuery;
  }
  Playback playback() override { return Playback{buffer.data(), kSongFrames, &rendered}; }
  void finish() override { world_.log.push_back("render:finish"); }

  std::vector<float> buffer;
  // The whole buffer counts as rendered from the start, the extra tick included. Playback still
  // gets kSongFrames as its length, so the surplus must not reach the file.
  std::atomic<std::uint32_t> rendered{kSongFrames + 64};
  int doneAtQuery = 1;
  int queries = 0;
  std::string outputPath;
  std::string initNotice;

 private:
  World& world_;
};

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time in separate directories.
    // Clearing the directory first removes leftovers of an earlier run that had the same id.
    dir_ = fs::temp_directory_path() /
           ("exemusic-player-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    output_ = (dir_ / "exemusic.wav").string();
    renderer.outputPath = output_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  int run(bool sse41 = true) {
    FakeProcessor processor(sse41);
    // The path is passed as a pointer into output_, taken anew on each call, so a test may change
    // output_ between runs but not during one.
    PlayerParts parts{processor, console, clock, keys, audio, renderer, output_.c_str()};
    return runPlayer(parts);
  }

  // The log entries from the first position query to the closing line break.
  std::vector<std::string> progressLoop() const {
    // The banner contains "out:\n" entries too, so the search for the closing line break starts
    // only at the first position query. Without such a query the result is empty.
    auto first = std::find_if(world.log.begin(), world.log.end(),
                              [](const std::string& e) { return e.rfind("pos:", 0) == 0; });
    auto end = std::find(first, world.log.end(), "out:\n");
    return {first, end};
  }

  std::string readFile(const std::string& path) const {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  fs::path dir_;
  std::string output_;
  // Declared before the fakes because they keep references to it: it is constructed first and
  // destroyed last.
  World world;
  FakeConsole console{world};
  FakeClock clock{world};
  FakeKeys keys{world};
  FakeAudio audio{world};
  FakeRenderer renderer{world};
};

TEST_F(PlayerTest, WithoutSse41OnlyTheErrorTextThenFiveSecondsAndStatusZero) {
  EXPECT_EQ(run(false), 0);
  // Comparing the whole log also proves that keys, loading, rendering and audio are never started
  // on this path.
  EXPECT_EQ(world.log,
            (std::vector<std::string>{
                "out:Error: No SSE4.1 capable CPU detected. Enjoy the silence.", "sleep:5000"}));
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(PlayerTest, PlaysTheWholeSongThenWritesTheFile) {
  EXPECT_EQ(run(), 0);
  // The order matters as much as the texts: the banner needs the loaded song, and rendering starts
  // before the ten second sleep so that it has a lead over playback. The length is 308700 / 44100
  // = 7 s.
  const std::vector<std::string> opening = {
      "keys:start",
      "load",
      "out:exemusic synthesizer and player - Null Pointer Ensemble, 2026\n",
      "out:\n",
      "out:Song   : Test Band - Tiny Tune\n",
      "out:Author : Test Band\n",
      "out:Length : 0:07\n",
      "out:\n",
      "out:Precalc is 10s. If your CPU is too slow just enjoy the silence at some point :)\n",
      "out:In any case: wait for the program to finish,you'll get a exemusic.wav file then\n",
      "out:\n",
      "out:PlayPos: ",
      "init",
      "render:start",
      "sleep:10000",
      "audio:start",
  };
  // Guards the iterator arithmetic below, which would run past the end of a shorter log.
  ASSERT_GT(world.log.size(), opening.size());
  EXPECT_EQ(std::vector<std::string>(world.log.begin(), world.log.begin() + opening.size()),
            opening);
  const std::vector<std::string> closing = {"out:\n", "sleep:128", "done?", "render:finish",
                                            "audio:close"};
  EXPECT_EQ(std::vector<std::string>(world.log.end() - closing.size(), world.log.end()), closing);

  // Playback ends at the song's end: the last pass saw a position at or past it.
  std::vector<std::string> loop = progressLoop();
  ASSERT_GE(loop.size(), 2u);
  EXPECT_EQ(loop[loop.size() - 1], "sleep:128");
  // The last pass ends with a sleep, preceded by either a mark or the position itself. The
  // comparison counts as 1 when a mark is there and steps back over it; substr(4) then drops
  // "pos:".
  std::uint64_t lastPosition =
      std::stoull(loop[loop.size() - 2 - (loop[loop.size() - 2] == "out:#")].substr(4));
  EXPECT_GE(lastPosition, kSongFrames);
  // In real time a 128 ms pass moves further than one step (100 ms): a mark on every pass
  // but the first.
  auto passes = std::count_if(loop.begin(), loop.end(),
                              [](const std::string& e) { return e.rfind("pos:", 0) == 0; });
  // Worked through: pass 54 (from 0) is at 6912 ms, frame 304819, still inside the song; pass 55
  // is at 7040 ms, frame 310464, past its 308700 frames. That makes 56 passes and 55 marks.
  EXPECT_EQ(std::count(loop.begin(), loop.end(), "out:#"), passes - 1);

  // The file: the header and exactly the song's frames, not the extra tick.
  std::string file = readFile(output_);
  // A frame takes 8 bytes: two lanes of 4-byte floats.
  ASSERT_EQ(file.size(), kWavHeaderBytes + 8u * kSongFrames);
  auto header = wavHeader(kSongFrames);
  EXPECT_EQ(file.substr(0, kWavHeaderBytes), std::string(header.begin(), header.end()));
  EXPECT_EQ(std::memcmp(file.data() + kWavHeaderBytes, renderer.buffer.data(), 8u * kSongFrames),
            0);
  // Comparing addresses shows that the audio output reads the renderer's own buffer and not a
  // copy.
  EXPECT_EQ(audio.played.frames, renderer.buffer.data());
  EXPECT_EQ(audio.played.totalFrames, kSongFrames);
}

// One run of the progress loop: the position for each pass, an optional poll at which Escape is
// pressed, and the exact number of marks, or -1 where only the general rules are checked.
struct MarkCase {
  const char* name;
  std::function<std::uint64_t(int)> positions;
  std::optional<int> escapeAtPoll;
  long expectedMarks;
};

// Irregular but never backwards, as a device's position goes.
std::uint64_t irregular(int pass) {
  // Covers no movement, one frame, a frame less than a step, exactly a step and several steps at
  // once. The position is the sum of the moves up to this pass, and the table repeats after eight.
  static constexpr std::uint64_t kMoves[] = {0, 500, 9000, kStep - 1, kStep, 1, 13000, 2000};
  std::uint64_t p = 0;
  for (int i = 0; i <= pass; ++i) p += kMoves[i % 8];
  return p;
}

TEST_F(PlayerTest, MarksAreNeverCloserThanAStepAndAtMostOnePerPass) {
  // The counts follow from the song's 308700 frames. Steps of 4409 give marks at passes 2, 4 and
  // so on up to 70, and pass 71 ends the song: 35. Steps of 13230 pass the end at pass 24, with a
  // mark on each pass after the first: 24. A position stuck at 0 never ends the loop, so that case
  // needs Escape.
  const MarkCase cases[] = {
      {"one step per pass", [](int n) { return std::uint64_t{kStep} * n; }, {}, 70},
      // The mark moves to the position, not one step on: every second pass.
      {"a frame short of a step per pass",
       [](int n) { return std::uint64_t{kStep - 1} * n; },
       {},
       35},
      {"three steps per pass", [](int n) { return std::uint64_t{3 * kStep} * n; }, {}, 24},
      {"irregular", irregular, {}, -1},
      {"no device, so no position", [](int) { return std::uint64_t{0}; }, 40, 0},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigns into the same object, so the fakes' references stay valid. Pass and poll counters
    // live in the fakes and need their own reset, or the next case would start in the middle of
    // its sequence.
    world = World{};
    audio.positions = c.positions;
    audio.passes = 0;
    keys.polls = 0;
    keys.escapeAtPoll = c.escapeAtPoll;
    ASSERT_EQ(run(), 0);

    std::vector<std::string> loop = progressLoop();
    std::vector<std::uint64_t> marks;
    std::uint64_t position = 0;
    int marksThisPass = 0;
    for (const std::string& e : loop) {
      if (e.rfind("pos:", 0) == 0) {
        position = std::stoull(e.substr(4));
        marksThisPass = 0;
      } else if (e == "out:#") {
        // A mark belongs to the position queried last before it.
        marks.push_back(position);
        EXPECT_LE(++marksThisPass, 1) << "at " << position;
      } else {
        EXPECT_TRUE(e == "sleep:128" || e == "key?") << e;
      }
    }
    // Starting from 0 holds the first mark to the same rule: it may not come before one full step.
    std::uint64_t last = 0;
    for (std::uint64_t m : marks) {
      EXPECT_GE(m - last, kStep) << "mark at " << m << " after " << last;
      last = m;
    }
    if (c.expectedMarks >= 0) {
      EXPECT_EQ(static_cast<long>(marks.size()), c.expectedMarks);
    }
    EXPECT_LE(marks.size(), 70u);
  }
}

TEST_F(PlayerTest, EscapeEndsTheLoopAtOnceAndTheFileIsStillComplete) {
  keys.escapeAtPoll = 5;
  EXPECT_EQ(run(), 0);
  std::vector<std::string> loop = progressLoop();
  ASSERT_FALSE(loop.empty());
  // The loop stops right at the poll that reports the key, with no further sleep or position
  // query; five polls and five passes confirm it.
  EXPECT_EQ(loop.back(), "key?");
  EXPECT_EQ(std::count(loop.begin(), loop.end(), "key?"), 5);
  EXPECT_EQ(audio.passes, 5);
  // The song keeps playing until the file is written.
  auto close = std::find(world.log.begin(), world.log.end(), "audio:close");
  // The first "audio:close" being the last entry shows that there is just one and that nothing
  // follows it.
  EXPECT_EQ(close, world.log.end() - 1);
  EXPECT_EQ(fs::file_size(output_), kWavHeaderBytes + 8u * kSongFrames);
}

// What the engine's initialisation and the audio output have to report reaches the console,
// which knows where the progress line stands, rather than standard error directly.
TEST_F(PlayerTest, NoticesOfInitAndAudioGoThroughTheConsole) {
  renderer.initNotice = "exemusic: no General MIDI waves: bank.sf2: cannot open";
  audio.startNotice = "exemusic: no audio device (none); playing silently in real time";
  EXPECT_EQ(run(), 0);
  std::vector<std::string> errors;
  for (const std::string& e : world.log) {
    if (e.rfind("err:", 0) == 0) errors.push_back(e);
  }
  EXPECT_EQ(errors,
            (std::vector<std::string>{"err:" + renderer.initNotice, "err:" + audio.startNotice}));
  auto init = std::find(world.log.begin(), world.log.end(), "init");
  ASSERT_NE(init, world.log.end());
  EXPECT_EQ(init[1], "err:" + renderer.initNotice);
  auto start = std::find(world.log.begin(), world.log.end(), "audio:start");
  ASSERT_NE(start, world.log.end());
  EXPECT_EQ(start[1], "err:" + audio.startNotice);
}

TEST_F(PlayerTest, WaitsForRenderingInPollStepsBeforeWritingTheFile) {
  // Three queries answer no and the fourth yes, each after its own 128 ms sleep. Here the
  // renderer's check that no file exists yet really applies, on the first three.
  renderer.doneAtQuery = 4;
  EXPECT_EQ(run(), 0);
  const std::vector<std::string> closing = {"out:\n", "sleep:128",     "done?",      "sleep:128",
                                            "done?",  "sleep:128",     "done?",      "sleep:128",
                                            "done?",  "render:finish", "audio:close"};
  ASSERT_GE(world.log.size(), closing.size());
  EXPECT_EQ(std::vector<std::string>(world.log.end() - closing.size(), world.log.end()), closing);
  EXPECT_TRUE(fs::exists(output_));
}

TEST_F(PlayerTest, AFileThatCannotBeWrittenIsReportedWithStatusOne) {
  struct Case {
    const char* name;
    std::function<std::string(const fs::path&)> prepare;  // returns the output path
    const char* reason;
  };
  const Case cases[] = {
      {"missing directory", [](const fs::path& dir) { return (dir / "gone" / "x.wav").string(); },
       "No such file or directory"},
      // rename cannot replace a directory: the target stays as it was.
      {"target is a directory",
       [](const fs::path& dir) {
         fs::create_directories(dir / "exemusic.wav" / "inside");
         return (dir / "exemusic.wav").string();
       },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    world = World{};
    // doneAtQuery stays 1, so the renderer's file check is skipped; it would otherwise fail in the
    // second case, where the output path already exists as a directory. Polls and audio passes
    // need no reset, since neither Escape nor custom positions are used.
    renderer.queries = 0;
    output_ = c.prepare(dir_);
    renderer.outputPath = output_;
    EXPECT_EQ(run(), 1);
    ASSERT_FALSE(world.log.empty());
    EXPECT_EQ(world.log.back(), "audio:close");
    auto errors = std::count_if(world.log.begin(), world.log.end(),
                                [](const std::string& e) { return e.rfind("err:", 0) == 0; });
    EXPECT_EQ(errors, 1);
    // The error comes immediately before the audio is closed, so the failure does not cut the
    // shutdown short.
    EXPECT_EQ(world.log[world.log.size() - 2],
              "err:exemusic: " + output_ + ": " + std::string(c.reason));
    // Standard output is untouched: the last text on it is still the closing line break.
    auto lastOut = std::find_if(world.log.rbegin(), world.log.rend(),
                                [](const std::string& e) { return e.rfind("out:", 0) == 0; });
    EXPECT_EQ(*lastOut, "out:\n");
    // Nothing half-written is left behind.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      // A leftover temporary file would be a regular file; the directories made by prepare are the
      // only entries allowed.
      EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
  }
}

TEST_F(PlayerTest, AnExistingFileIsReplacedWhole) {
  std::ofstream(output_) << "an older, longer file than the header alone would be";
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(fs::file_size(output_), kWavHeaderBytes + 8u * kSongFrames);
  // A single directory entry means that no temporary file remains beside the new one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST(PlaybackTest, PlaysRenderedFramesAndSilenceBeyondThemAndTheEnd) {
  // The buffer holds 100 frames but the song ends at 80, so frames 80 to 99 exist and still must
  // not be heard. Samples start at 1, so none can be mistaken for silence.
  std::vector<float> frames(2 * 100);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i + 1);
  std::atomic<std::uint32_t> rendered{0};
  const Playback playback{frames.data(), 80, &rendered};
  struct Case {
    std::uint32_t rendered;
    std::uint64_t first;
    std::uint32_t count;
    std::uint32_t audible;  // frames copied before the silence
  };
  // Audible frames are those from first up to the smaller of rendered and 80, at most count. For
  // rendered 96 and first 70 that is 80 - 70 = 10; for rendered 64 and first 60 it is 4.
  const Case cases[] = {
      {0, 0, 16, 0},   {10, 0, 16, 10},  {10, 4, 16, 6},  {64, 0, 16, 16},  {64, 60, 16, 4},
      {64, 64, 16, 0}, {96, 70, 16, 10}, {96, 80, 16, 0}, {96, 200, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rendered " << c.rendered << ", first " << c.first);
    rendered = c.rendered;
    // Filled with -1 so that a sample fillPlayback leaves unwritten fails the comparison with
    // silence.
    std::vector<float> out(2 * c.count, -1.0f);
    fillPlayback(playback, c.first, out.data(), c.count);
    for (std::uint32_t f = 0; f < c.count; ++f) {
      for (int lane = 0; lane < 2; ++lane) {
        // The source is indexed only for audible frames; first = 200 would lie outside the buffer.
        float expected = f < c.audible ? frames[2 * (c.first + f) + lane] : 0.0f;
        EXPECT_EQ(out[2 * f + lane], expected) << "frame " << f;
      }
    }
  }
}

TEST(BannerTest, LengthIsWholeMinutesAndSeconds) {
  // 9525600 / 44100 = 216 s, which is 3:36. Part seconds are dropped, so one frame short of a
  // minute still reads 0:59.
  EXPECT_EQ(formatLength(9525600), "3:36");
  EXPECT_EQ(formatLength(0), "0:00");
  EXPECT_EQ(formatLength(44100 * 60 - 1), "0:59");
  EXPECT_EQ(formatLength(44100 * 60), "1:00");
  EXPECT_EQ(formatLength(44100 * 605), "10:05");
}

TEST(BannerTest, TenLinesTheLastWithoutALineBreak) {
  std::vector<std::string> lines = bannerLines(SongInfo{"Title", "Author", 9525600});
  ASSERT_EQ(lines.size(), 10u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(lines[i].back(), '\n') << i;
  EXPECT_EQ(lines[2], "Song   : Author - Title\n");
  EXPECT_EQ(lines[4], "Length : 3:36\n");
  // No line break here, because the progress marks continue on this line.
  EXPECT_EQ(lines[9], "PlayPos: ");
}

// A song from outside: its texts reach the terminal only escaped, and the banner names the
// file the song will be written to.
TEST(BannerTest, ShowsTheSongsTextsEscapedAndItsOwnFile) {
  std::vector<std::string> lines =
      bannerLines(SongInfo{"Night\x1b[2J", "Zoë\xe2\x80\xae", 44100 * 75, "night.wav"});
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[2], "Song   : Zoë\\u202e - Night\\x1b[2J\n");
  EXPECT_EQ(lines[3], "Author : Zoë\\u202e\n");
  EXPECT_EQ(lines[4], "Length : 1:15\n");
  EXPECT_EQ(lines[7],
            "In any case: wait for the program to finish,you'll get a night.wav file then\n");
}

}  // namespace
}  // namespace exemusic::driver
