// exemusic-render end to end: exit codes, messages naming the file, the WAV it writes, and
// nothing written when anything fails.
#include "tests/support/render_cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/song_image.h"
#include "platform/wav_file.h"
#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/samples.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"
#include "tests/support/bank_files.h"

namespace exemusic {
namespace {

namespace fs = std::filesystem;

using Result = testing::RenderResult;
using testing::runRender;

// Runs the built renderer as a separate process on songs made by songkit in a temporary folder,
// then checks its exit status, its messages and the bytes of the WAV. The fixture supplies
// song.exsong, a constant signal whose samples are known exactly, and tests that need voices,
// speech or a broken graph write further songs beside it. Many tests end by listing the folder,
// since a failed or interrupted render must leave neither a WAV nor a temporary file. Two tests
// fork by themselves because they need the renderer's process id or its orphans.
std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

class RenderCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/exemusic-render-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    songkit::Song song;
    song.totalFrames = 1000;
    // The left lane is 0.25 + 0.5 = 0.75 and the right 0.25 - 0.5 = -0.25. These values are exact
    // in single precision, so tests can compare with ==, and they differ, so swapped channels
    // would show.
    song.setOutput(songkit::add(song.graph, 0.25, songkit::Stereo{0.5f, -0.5f}), 1.0);
    songkit::writeFile(path("song.exsong"), song.build());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> fileNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(RenderCli, WritesTheWavWithThePlayersHeader) {
  Result r = runRender(path("song.exsong") + " --quiet -o " + path("out.wav"));
  ASSERT_EQ(r.status, 0) << r.output;
  // 1000 frames at 44100 Hz last 0.0227 seconds, shown rounded to milliseconds.
  EXPECT_NE(r.output.find("rendered 0:00.023 in"), std::string::npos) << r.output;
  std::vector<std::uint8_t> bytes = readBytes(path("out.wav"));
  // A frame is two 4-byte floats, so 8 bytes, after a 44-byte header.
  ASSERT_EQ(bytes.size(), 44u + 8 * 1000);
  auto header = wavHeader(1000);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
  // The header written out by hand, so that an error in wavHeader itself is caught too.
  // Little-endian values: 0x1F64 = 8036 is the file size less 8, format 3 is floating point,
  // 0xAC44 = 44100 is the rate, 0x056220 = 352800 is the rate times 8 bytes, and 0x1F40 = 8000 is
  // the size of the samples.
  const std::uint8_t expected[44] = {'R', 'I', 'F',  'F',  0x64, 0x1F, 0,    0,    'W',  'A', 'V',
                                     'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    3,   0,
                                     2,   0,   0x44, 0xAC, 0,    0,    0x20, 0x62, 5,    0,   8,
                                     0,   32,  0,    'd',  'a',  't',  'a',  0x40, 0x1F, 0,   0};
  EXPECT_TRUE(std::equal(expected, expected + 44, bytes.begin()));
  float frame[2];
  // Looks at the last frame, number 999, which shows that the signal holds to the end.
  std::memcpy(frame, bytes.data() + 44 + 8 * 999, 8);
  EXPECT_EQ(frame[0], 0.75f);
  EXPECT_EQ(frame[1], -0.25f);
  EXPECT_EQ(fileNames(),
            (std::vector<std::string>{"out.wav", "song.exsong"}));  // no temporary left
}

// Chords of filtered unison voices, which the default path computes two voices at a time where
// the processor has AVX, four where it has AVX-512: the narrower paths that EXEMUSIC_SIMD forces
// (sse: one at a time; avx: pairs at most) give the same bytes.
TEST_F(RenderCli, TheNarrowerPathsRenderTheSameBytes) {
  using namespace songkit;
  Song song;
  song.totalFrames = 20000;
  Graph& g = song.graph;
  NodeRef voice;
  {
    // The oscillator, filter and envelope are made inside this scope and so exist once per voice;
    // the manager that starts the voices is made after it closes.
    VoiceScope scope(g);
    NodeRef saw = unisonOscillator(g, {.gain = 0.2}, {.voices = 4, .followPitch = true});
    NodeRef low = biquad(g, BiquadMode::kLowpass, saw, {.frequency = 0.7, .resonance = 0.0},
                         {.stagePairs = 1});
    voice = envelopedVoice(g, low, adsr(g, {.attack = 0.05, .sustain = 0.6, .release = 0.1}));
  }
  NodeRef manager = voiceManager(g, voice, ManagerSettings{});
  song.setOutput(song.channelOutput(0, song.channelList(0, {manager}), 0.5), 1.0);
  // Two chords of four notes, at 0 and 20, with keys 48 to 63 and 68 to 83. Four notes starting
  // together are enough to fill the widest path.
  for (int i = 0; i < 8; ++i)
    song.note(0, static_cast<std::uint32_t>(i / 4) * 20, 30, 48 + 5 * i, 100);
  writeFile(path("voices.exsong"), song.build());

  ASSERT_EQ(runRender(path("voices.exsong") + " --quiet -o " + path("default.wav")).status, 0);
  const std::vector<std::uint8_t> bytes = readBytes(path("default.wav"));
  ASSERT_EQ(bytes.size(), 44u + 8 * 20000);
  // Guards the comparison below: if all sample bytes were zero, the paths would agree without
  // having computed anything.
  EXPECT_NE(std::count(bytes.begin() + 44, bytes.end(), 0), 8 * 20000) << "the song is silent";
  for (std::string simd : {"sse", "avx"}) {
    SCOPED_TRACE("EXEMUSIC_SIMD=" + simd);
    // The variable stands in front of the command, so the shell sets it for that one process and
    // the test's own environment stays unchanged.
    Result narrower =
        testing::runCommand("EXEMUSIC_SIMD=" + simd + " " + std::string(EXEMUSIC_RENDER_PATH) +
                            " " + path("voices.exsong") + " --quiet -o " + path(simd + ".wav"));
    ASSERT_EQ(narrower.status, 0) << narrower.output;
    EXPECT_TRUE(bytes == readBytes(path(simd + ".wav")));
  }
}

TEST_F(RenderCli, FramesLimitsWhatIsWritten) {
  Result r = runRender(path("song.exsong") + " --quiet --frames 100 --output " + path("short.wav"));
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::uint8_t> bytes = readBytes(path("short.wav"));
  ASSERT_EQ(bytes.size(), 44u + 800);
  // Offset 40 holds the size of the samples, 100 * 8 = 800, and offset 4 the size of all that
  // follows the first 8 bytes, 36 + 800 = 836. Both must describe the shortened file, not the
  // whole song.
  EXPECT_EQ(readU32(bytes.data() + 40), 800u);
  EXPECT_EQ(readU32(bytes.data() + 4), 836u);
}

TEST_F(RenderCli, ReadableBySox) {
  if (std::system("command -v soxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  ASSERT_EQ(runRender(path("song.exsong") + " --quiet -o " + path("out.wav")).status, 0);
  // soxi warns that the 44-byte header has no extension field; the warning goes to stderr.
  std::string info;
  // Each call prints one line, for channels, rate, bits, frames and encoding; the expected text
  // below depends on this order.
  for (const char* field : {"-c", "-r", "-b", "-s", "-e"}) {
    FILE* pipe =
        popen(("soxi " + std::string(field) + " " + path("out.wav") + " 2>/dev/null").c_str(), "r");
    char text[256] = {};
    while (fgets(text, sizeof text, pipe) != nullptr) info += text;
    pclose(pipe);
  }
  EXPECT_EQ(info, "2\n44100\n32\n1000\nFloating Point PCM\n");
}

TEST_F(RenderCli, FailuresNameTheFileAndWriteNothing) {
  // An invalid song: node type 11 where the root's first input is described.
  std::vector<std::uint8_t> bytes = readBytes(path("song.exsong"));
  // The song is parsed, changed and written again rather than patched in the file, so that the
  // file format stays valid and only the graph is wrong.
  SongImage image = parseSongFile(bytes);
  // Word 1 holds the index of the word that describes the root's first input. The low seven bits
  // of that word are the node type; the mask keeps the upper bits and replaces just the type.
  image.graphWords[image.graphWords[1]] =
      static_cast<std::uint16_t>((image.graphWords[image.graphWords[1]] & ~0x7F) | 11);
  songkit::writeFile(path("bad.exsong"), writeSongFile(image));

  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // Status 1 is for files that cannot be read, used or written, 2 for mistakes on the command
  // line. The message may stand anywhere in the output.
  const std::vector<Case> cases = {
      {path("missing.exsong") + " -o " + path("a.wav"), 1,
       path("missing.exsong") + ": cannot read"},
      {path("bad.exsong") + " -o " + path("a.wav"), 1,
       path("bad.exsong") + ": graph word " + std::to_string(image.graphWords[1]) +
           ": node type 11 has no routine"},
      {path("song.exsong") + " -o " + path("no/such/dir/a.wav"), 1,
       path("no/such/dir/a.wav") + ": "},
      {"--check " + path("bad.exsong"), 1, "node type 11 has no routine"},
      {"--frames twelve", 2, "--frames needs a whole number"},
      {"--bogus", 2, "unknown option --bogus"},
      {"a.exsong b.exsong", 2, "more than one song file"},
      {"--check", 2, "--check needs a SONG_FILE"},
      {"-o", 2, "-o needs a value"},
  };
  for (const Case& c : cases) {
    Result r = runRender(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
  }
  // Only the two song files remain: no WAV, no temporary file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bad.exsong", "song.exsong"}));
}

// A bank whose headers ask for too many frames stops the render and the listing before
// anything is resampled; a bank within the limits lists each wave's frames at 44100 Hz.
TEST_F(RenderCli, BanksAreBoundedAndListed) {
  std::ofstream greedy(path("greedy.sf2"), std::ios::binary);
  const testing::Bytes bytes = testing::greedySoundFont(500000, 1000, 8);
  greedy.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  // The stream stays in scope for the rest of the test, so it must be closed here or the renderer
  // might read a file whose last bytes are still buffered.
  greedy.close();
  const std::string error = path("greedy.sf2") +
                            ": wave 0: 500000 points at 1000 Hz give 22050000 frames at 44100 Hz, "
                            "more than the 16777216 a wave may have";
  for (const std::string& args :
       {path("song.exsong") + " --bank " + path("greedy.sf2") + " -o " + path("out.wav"),
        "--list-waves --bank " + path("greedy.sf2")}) {
    Result r = runRender(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.output.find("exemusic-render: " + error), std::string::npos) << r.output;
  }
  EXPECT_FALSE(fs::exists(path("out.wav")));

  std::ofstream small(path("small.sf2"), std::ios::binary);
  // The 400 zero bytes are 200 points of 16 bits. Half uses 100 of them at 22050 Hz, which double
  // to 200 frames; Same uses all 200 at 44100 Hz and keeps its count, so both waves list 200.
  const testing::Bytes font = testing::soundFontFile(
      testing::Bytes(400, 0), {{"Half", 0, 100, 22050}, {"Same", 0, 200, 44100}});
  small.write(reinterpret_cast<const char*>(font.data()),
              static_cast<std::streamsize>(font.size()));
  small.close();
  Result listed = runRender("--list-waves --bank " + path("small.sf2"));
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("SoundFont 2, 2 waves"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("    0  Half                        200   22050"), std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find("    1  Same                        200   44100"), std::string::npos)
      << listed.output;
}

TEST_F(RenderCli, StatsReportLoudnessPeaksAndSections) {
  Result r = runRender(path("song.exsong") + " --quiet --stats -o " + path("out.wav"));
  ASSERT_EQ(r.status, 0) << r.output;
  // The signal is constant, so the figures follow from it: the peak is 20 * log10(0.75) = -2.5
  // dBFS, and the DC offset of each channel is simply its sample value.
  for (const char* line :
       {"integrated loudness:", "loudness range:", "sample peak:         -2.5 dBFS (0.750000)",
        "true peak:", "non-finite samples:  0", "stereo:              yes",
        "DC offset:           +0.750000 left, -0.250000 right",
        "bars   1-  1",  // 1000 frames reach only the first bar
        "DC +0.750000 -0.250000"}) {
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  }
}

TEST_F(RenderCli, CheckHelpAndVersion) {
  Result check = runRender("--check " + path("song.exsong"));
  EXPECT_EQ(check.status, 0);
  EXPECT_NE(check.output.find("valid song"), std::string::npos) << check.output;
  Result help = runRender("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: exemusic-render"), std::string::npos);
  EXPECT_EQ(runRender("--version").status, 0);
}

TEST_F(RenderCli, AFailedWriteLeavesAnExistingFileWhole) {
  std::ofstream(path("keep.wav")) << "previous";
  // A rename cannot replace a directory with a file, so the render gets as far as its last step
  // and fails there.
  fs::create_directory(path("keep.wav.d"));
  // The target is a directory: the rename fails and the directory stays as it was.
  Result r = runRender(path("song.exsong") + " --quiet -o " + path("keep.wav.d"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(fs::is_directory(path("keep.wav.d")));
  std::ifstream kept(path("keep.wav"));
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "previous");
}

TEST_F(RenderCli, AnInterruptedRenderLeavesNoTemporaryFile) {
  // The embedded song takes seconds to render: interrupt it once its temporary file exists.
  const std::string out = path("song.wav");
  // Forks directly instead of using runRender, because the test needs the process id, both to send
  // the signal and to know the temporary file's name. exec keeps the id, so the renderer runs
  // under `child`.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(EXEMUSIC_RENDER_PATH, EXEMUSIC_RENDER_PATH, "--no-bank", "--quiet", "-o", out.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string partial = out + ".partial-" + std::to_string(child);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Signalling before the file exists would prove nothing about its removal. The deadline ends the
  // wait if the renderer never creates it.
  while (!fs::exists(partial) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // EXPECT and not ASSERT: the test must go on after a failure here, or the child would be left
  // running and unreaped.
  EXPECT_TRUE(fs::exists(partial));
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The renderer must end by the signal itself, not with an exit code of its own, so that a
  // calling shell can tell it was interrupted.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // Neither song.wav nor its partial file may be left.
  EXPECT_EQ(fileNames(), std::vector<std::string>{"song.exsong"});
}

// The renderer's speech server and the workers it forks end with it, on success and on
// failure: run in a process that inherits whatever it leaves behind, nothing comes to that
// process, not even a zombie.
TEST_F(RenderCli, LeavesNoProcessBehind) {
  songkit::Song song;
  song.totalFrames = 4410;
  songkit::NodeRef voice = songkit::speech(song, "<lang langid=\"409\">Hi.</lang>");
  song.setOutput(songkit::samplePlayer(song.graph, songkit::SampleFrom::node(voice)), 1.0);
  songkit::writeFile(path("speech.exsong"), song.build());
  struct Case {
    const char* name;
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"written", path("speech.wav"), 0},
      {"cannot be written", path("gone/speech.wav"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built before the fork, since making a string may allocate memory, which is not allowed
    // between fork and exec in a process that may have threads.
    const std::string songFile = path("speech.exsong");
    // Everything the helper does between fork and exit is async-signal-safe.
    pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
      // As a subreaper this process inherits orphaned descendants that would otherwise go to init.
      // It has to be set before the renderer starts, or an early orphan could slip past.
      if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(100);
      pid_t render = ::fork();
      if (render < 0) ::_exit(101);
      if (render == 0) {
        // Silences the renderer, whose error message in the failing case would mix with the test's
        // output.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(EXEMUSIC_RENDER_PATH, EXEMUSIC_RENDER_PATH, "--no-bank", "--quiet", "-o",
                c.output.c_str(), songFile.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      // Codes from 100 up tell the helper's own failures apart from the renderer's statuses 0 and
      // 1.
      if (::waitpid(render, &status, 0) != render || !WIFEXITED(status)) ::_exit(102);
      // By now whatever the renderer left running or unreaped is this process's child.
      pid_t left = ::waitpid(-1, nullptr, WNOHANG);
      // With WNOHANG, 0 means a child exists but has not ended and a positive value is one just
      // reaped. The wanted answer is -1, no child at all, and then the renderer's own status is
      // handed on.
      if (left == 0) ::_exit(103);  // still running
      if (left > 0) ::_exit(104);   // ended, but nobody waited for it
      ::_exit(WEXITSTATUS(status));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    // A single comparison covers both questions: the renderer's status arrives here only if it
    // left no process behind.
    EXPECT_EQ(WEXITSTATUS(status), c.status)
        << "103: a process of the renderer still runs; 104: one was left unreaped";
  }
}

}  // namespace
}  // namespace exemusic
