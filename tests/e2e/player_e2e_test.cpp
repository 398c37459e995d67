// The real player end to end: in a pseudo-terminal, in a temporary directory, against a
// private PulseAudio server with a null sink (or none at all), compared with exemusic-render.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/song_image.h"
#include "song/embedded_song.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The programs under test, at paths the build passes in as macros. The small player may be absent,
// and its test looks for the file before using it.
const std::string kPlayer = EXEMUSIC_PLAYER_PATH;
const std::string kRender = EXEMUSIC_RENDER_PATH;
const std::string kPack = EXEMUSIC_PACK_PATH;
const std::string kSmallPlayer = EXEMUSIC_SMALL_PLAYER_SYMBOLS_PATH;
const std::string kPulseScript = std::string(EXEMUSIC_SOURCE_DIR) + "/scripts/pulse.sh";

std::uint32_t songFrames() {
  return static_cast<std::uint32_t>(
      exemusic::parseSongFile(exemusic::embeddedSongFile()).header().totalFrames);
}

// Spelled out here, independently of the player's own code.
std::string expectedBanner() {
  // Whole seconds, rounded down: 5560000 frames are 126 seconds and a bit, shown as 2:06.
  std::uint32_t seconds = songFrames() / 44100;
  char length[16];
  std::snprintf(length, sizeof length, "%u:%02u", seconds / 60, seconds % 60);
  const std::string author = exemusic::embeddedSongAuthor();
  return "exemusic synthesizer and player - Null Pointer Ensemble, 2026\n\n"
         "Song   : " +
         author + " - " + exemusic::embeddedSongTitle() + "\nAuthor : " + author +
         "\nLength : " + length +
         "\n\n"
         "Precalc is 10s. If your CPU is too slow just enjoy the silence at some point :)\n"
         "In any case: wait for the program to finish,you'll get a exemusic.wav file then\n\n"
         "PlayPos: ";
}

// Runs the command through the shell and returns its standard output; standard error is included
// only where the command says `2>&1`. The output is read to its end before pclose() waits, so a
// talkative command can't block on a full pipe.
std::string capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  int s = ::pclose(pipe);
  // A command killed by a signal reports -1, which no exit code (0 to 255) can equal.
  if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

bool hasProgram(const std::string& name) {
  int status = 0;
  capture("command -v " + name + " >/dev/null 2>&1", &status);
  return status == 0;
}

// A temporary directory with the player's working directory and the sound server's runtime
// directory in it.
class Scratch {
 public:
  Scratch() {
    // mkdtemp() writes the unique name over the X's, so this has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/exemusic-e2e-XXXXXX";
    root = ::mkdtemp(pattern);
    fs::create_directories(work());
  }
  ~Scratch() { fs::remove_all(root); }
  fs::path work() const { return root / "work"; }
  fs::path runtime() const { return root / "pulse"; }
  fs::path root;
};

// Ties the server's life to a scope. stop() clears `started`, so the destructor does nothing after
// an explicit stop or a failed start. A failed start is recorded as a failure but doesn't end the
// test, so a caller that needs the server checks `started`.
class PulseServer {
 public:
  explicit PulseServer(const fs::path& runtime) : runtime_(runtime) {
    int status = 0;
    std::string out = capture(kPulseScript + " start '" + runtime_.string() + "' 2>&1", &status);
    started = status == 0;
    EXPECT_TRUE(started) << out << readFile(runtime_ / "pulseaudio.log");
  }
  ~PulseServer() { stop(); }
  void stop() {
    if (!started) return;
    capture(kPulseScript + " stop '" + runtime_.string() + "' 2>&1");
    started = false;
  }
  bool started = false;

 private:
  fs::path runtime_;
};

// The player in a pseudo-terminal; standard error goes to a file.
class PlayerRun {
 public:
  // Forks the player onto a new pseudo-terminal. The child sets the terminal mode, directory,
  // standard error and environment before exec, because the player inherits them; the parent goes
  // on with `pid` and `master`. The clock is read before the fork, so secondsSinceStart() never
  // comes out shorter than the player's own running time.
  PlayerRun(const fs::path& work, const fs::path& runtime, const std::string& program = kPlayer,
            const std::string& argument = "")
      : started_(Clock::now()) {
    pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      // No output processing, so the bytes arrive as written ("\n", not "\r\n").
      termios mode;
      ::tcgetattr(0, &mode);
      mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(0, TCSANOW, &mode);
      // _exit() ends the child without running the test program's exit handlers or flushing its
      // copied buffers.
      if (::chdir(work.c_str()) != 0) ::_exit(126);
      // Opened after chdir(), so the relative name lands in the working directory. With standard
      // error moved off the terminal, `output` holds none of the notices written there.
      int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      ::setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
      ::setenv("PULSE_STATE_PATH", runtime.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      if (argument.empty()) {
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      } else {
        ::execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    EXPECT_GT(pid, 0);
  }
  // A player not yet reaped is killed and waited for, so a failed assertion leaves no process
  // behind. Once waitForExit() has reaped it, its pid may be given to another process and must not
  // be signalled.
  ~PlayerRun() {
    if (pid > 0 && !exited_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }

  double secondsSinceStart() const {
    return std::chrono::duration<double>(Clock::now() - started_).count();
  }

  // Reads output until `done` holds for it or the time is up; true when it held.
  bool readUntil(const std::function<bool(const std::string&)>& done, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before any read, so output collected earlier can satisfy it without
    // waiting.
    while (!done(output)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the check of the time left ends the
      // loop.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n <= 0) return done(output);  // the terminal's other side is closed
      output.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits for the exit, reading what is left; the wait status, or -1 on timeout.
  int waitForExit(double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      // A condition that never holds turns readUntil() into a drain of up to a tenth of a second.
      // Without it the player could block on a full terminal buffer and never reach its exit.
      readUntil([](const std::string&) { return false; }, 0.1);
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited_ = true;
        // Collects what the player wrote between the last read and its exit, so the caller can
        // compare the complete output.
        readUntil([](const std::string&) { return false; }, 0.1);
        return status;
      }
    }
    return -1;
  }

  void type(const char* bytes) const {
    ASSERT_EQ(::write(master, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes)));
  }

  termios mode() const {
    termios t{};
    ::tcgetattr(master, &t);  // a pseudo-terminal's master reports its slave's mode
    return t;
  }

  pid_t pid = -1;
  int master = -1;
  // Everything received since the start, never trimmed, so an offset such as the banner's length
  // stays valid across later reads.
  std::string output;

 private:
  Clock::time_point started_;
  bool exited_ = false;
};

// Callers pass the banner's length as `from`. Output that hasn't got that far counts as zero,
// which also keeps the iterator inside the string.
std::size_t countMarks(const std::string& output, std::size_t from) {
  return output.size() > from ? std::count(output.begin() + from, output.end(), '#') : 0;
}

// One reference rendering is made for the whole suite and shared by its tests, while each test has
// a directory and a player of its own. The suite's setup runs before the first SetUp(), so the
// rendering is made even when the tests are then skipped.
class PlayerEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    reference_ = new Scratch;
    int status = 0;
    std::string out = capture(
        kRender + " --quiet -o '" + (reference_->root / "ref.wav").string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() {
    delete reference_;
    reference_ = nullptr;
  }
  static std::string referenceBytes() { return readFile(reference_->root / "ref.wav"); }

  void SetUp() override {
    if (!hasProgram("pulseaudio") || !hasProgram("pactl") || !hasProgram("pacat")) {
      GTEST_SKIP() << "PulseAudio is not installed (scripts/setup.sh installs it)";
    }
  }

  // Banner, raw terminal, marks, Escape, the line break at once, then the whole file.
  void playUntilEscape(PlayerRun& player, std::size_t marks) {
    const std::string banner = expectedBanner();
    ASSERT_TRUE(
        player.readUntil([&](const std::string& o) { return o.size() >= banner.size(); }, 10))
        << player.output;
    EXPECT_EQ(player.output.substr(0, banner.size()), banner);
    termios playing = player.mode();
    EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(playing.c_lflag & ISIG, 0u);

    ASSERT_TRUE(player.readUntil(
        [&](const std::string& o) { return countMarks(o, banner.size()) >= 1; }, 25))
        << player.output;
    // Playback starts after the 10 s head start and the first mark needs 1/70 of the song.
    EXPECT_GE(player.secondsSinceStart(), 10.0 + songFrames() / 70 / 44100.0 - 0.2);
    ASSERT_TRUE(player.readUntil(
        [&](const std::string& o) { return countMarks(o, banner.size()) >= marks; }, 10))
        << player.output;
    // An exact comparison: nothing may come between the marks, and no further mark may have
    // arrived yet.
    EXPECT_EQ(player.output.substr(banner.size()), std::string(marks, '#'));

    player.type("\x1b");
    // `output` grows only inside readUntil(), so taking its size after typing can't miss a line
    // break the player has already sent.
    std::size_t before = player.output.size();
    ASSERT_TRUE(player.readUntil([&](const std::string& o) { return o.size() > before; }, 1.0))
        << "no line break within a second of Escape";
    EXPECT_EQ(player.output.substr(before), "\n");

    // Escape ends the playing, not the work: the player has to complete the song file before it
    // exits, hence the long limit.
    int status = player.waitForExit(60);
    ASSERT_NE(status, -1) << "still running a minute after Escape";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(player.output, banner + std::string(marks, '#') + "\n");
    termios after = player.mode();
    // Compares both bits instead of testing for non-zero, so restoring only one of them fails.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  }

  void expectTheSongFile(const fs::path& work) {
    const fs::path wav = work / "exemusic.wav";
    ASSERT_TRUE(fs::exists(wav));
    // 44 bytes of header, then 8 for each frame: two channels of 32-bit floats. A song of 22050
    // frames would take 176444 bytes.
    EXPECT_EQ(fs::file_size(wav), 44u + 8u * songFrames());
    std::string bytes = readFile(wav);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
    EXPECT_TRUE(bytes == referenceBytes()) << "differs from exemusic-render's output";
    // Nothing else is left in the directory but the captured standard error.
    for (const auto& entry : fs::directory_iterator(work)) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "exemusic.wav" || name == "stderr.txt") << name;
    }
  }

  static Scratch* reference_;
};

Scratch* PlayerEndToEnd::reference_ = nullptr;

TEST_F(PlayerEndToEnd, PlaysWithMarksUntilEscapeAndWritesTheWholeSong) {
  // The order of these three objects matters: they are destroyed in reverse, so the player is gone
  // before its server stops, and both before the directory they use is deleted.
  Scratch scratch;
  PulseServer server(scratch.runtime());
  ASSERT_TRUE(server.started);
  PlayerRun player(scratch.work(), scratch.runtime());
  playUntilEscape(player, 2);
  expectTheSongFile(scratch.work());
  EXPECT_EQ(readFile(scratch.work() / "stderr.txt"), "") << "a device was there to play on";

  // An independent reader of the header: sox.
  if (!hasProgram("soxi")) GTEST_SKIP() << "sox is not installed";
  std::string wav = "'" + (scratch.work() / "exemusic.wav").string() + "'";
  EXPECT_EQ(capture("soxi -V1 -c " + wav), "2\n");
  EXPECT_EQ(capture("soxi -V1 -r " + wav), "44100\n");
  EXPECT_EQ(capture("soxi -V1 -b " + wav), "32\n");
  EXPECT_EQ(capture("soxi -V1 -e " + wav), "Floating Point PCM\n");
  EXPECT_EQ(capture("soxi -V1 -s " + wav), std::to_string(songFrames()) + "\n");
}

TEST_F(PlayerEndToEnd, WithoutASoundServerPlaysSilentlyInRealTime) {
  if (fs::exists("/dev/snd")) {
    GTEST_SKIP() << "this machine has sound hardware, so stopping the server leaves a device";
  }
  Scratch scratch;
  {
    // Started and stopped again, so the player is pointed at a runtime directory whose server has
    // gone.
    PulseServer server(scratch.runtime());
    server.stop();
  }
  PlayerRun player(scratch.work(), scratch.runtime());
  playUntilEscape(player, 1);
  expectTheSongFile(scratch.work());
  std::string errors = readFile(scratch.work() / "stderr.txt");
  // Exactly one line may be written, so the notice can't be repeated during the song. Searching
  // backwards from position 0 matches only a prefix, so nothing may stand before the notice
  // either.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_EQ(errors.rfind("exemusic: no audio device (", 0), 0u) << errors;
}

TEST(PlayerSignals, SigtermRestoresTheTerminalAndLeavesNoFile) {
  Scratch scratch;
  PlayerRun player(scratch.work(), scratch.runtime());
  const std::string banner = expectedBanner();
  ASSERT_TRUE(
      player.readUntil([&](const std::string& o) { return o.size() >= banner.size(); }, 10));
  // Shows that the mode had really been changed when the signal is sent; without this the check
  // for the restored mode would prove nothing.
  EXPECT_EQ(player.mode().c_lflag & (ICANON | ECHO), 0u);
  ::kill(player.pid, SIGTERM);
  int status = player.waitForExit(10);
  ASSERT_NE(status, -1);
  // The player has to die of the signal itself and not exit with a code, so that its parent can
  // tell what ended it.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(player.mode().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_FALSE(fs::exists(scratch.work() / "exemusic.wav"));
}

// --- Any song: a song file, a packed program -------------------------------------------

// Half a second of a song with a title and an author, written as tune.exsong into `dir`.
void writeTune(const fs::path& dir) {
  songkit::Song song;
  song.title = "Tiny Tune";
  song.author = "Test Band";
  // Less than a second, which is why tuneBanner() expects a length of 0:00.
  song.totalFrames = 22050;
  song.setOutput(songkit::add(song.graph, 0.25, songkit::Stereo{0.5f, -0.5f}), 1.0);
  songkit::writeFile((dir / "tune.exsong").string(), song.build());
}

std::string tuneBanner(const std::string& outputFile) {
  return "exemusic synthesizer and player - Null Pointer Ensemble, 2026\n\n"
         "Song   : Test Band - Tiny Tune\nAuthor : Test Band\nLength : 0:00\n\n"
         "Precalc is 10s. If your CPU is too slow just enjoy the silence at some point :)\n"
         "In any case: wait for the program to finish,you'll get a " +
         outputFile + " file then\n\nPlayPos: ";
}

// Runs the program to its end and checks the banner and the file against exemusic-render's
// rendering of tune.exsong.
void playToTheEnd(const fs::path& work, const fs::path& runtime, const std::string& program,
                  const std::string& argument, const std::string& outputFile) {
  int status = 0;
  std::string out = capture(kRender + " --quiet '" + (work / "tune.exsong").string() + "' -o '" +
                                (work / "ref.wav").string() + "' 2>&1",
                            &status);
  ASSERT_EQ(status, 0) << out;
  PlayerRun player(work, runtime, program, argument);
  status = player.waitForExit(40);
  ASSERT_NE(status, -1) << "still running after 40 s: " << player.output;
  ASSERT_TRUE(WIFEXITED(status));
  // The callers start no sound server, so a notice on standard error is allowed here; it is shown
  // only to explain a failed exit.
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(work / "stderr.txt");
  // Only the beginning is compared, because progress marks may follow the banner.
  EXPECT_EQ(player.output.substr(0, tuneBanner(outputFile).size()), tuneBanner(outputFile));
  EXPECT_EQ(player.output.back(), '\n');
  ASSERT_TRUE(fs::exists(work / outputFile));
  EXPECT_TRUE(readFile(work / outputFile) == readFile(work / "ref.wav"))
      << "differs from exemusic-render's output";
}

TEST(PlayerAnySong, PlaysASongFileAndWritesItUnderItsStem) {
  Scratch scratch;
  writeTune(scratch.work());
  playToTheEnd(scratch.work(), scratch.runtime(), kPlayer, "tune.exsong", "tune.wav");
  EXPECT_FALSE(fs::exists(scratch.work() / "exemusic.wav"));
}

TEST(PlayerAnySong, APackedProgramPlaysItsSongAfterACopyAndARename) {
  Scratch scratch;
  writeTune(scratch.work());
  int status = 0;
  const fs::path packed = scratch.root / "packed";
  std::string out = capture(kPack + " '" + (scratch.work() / "tune.exsong").string() + "' -o '" +
                                packed.string() + "' 2>&1",
                            &status);
  ASSERT_EQ(status, 0) << out;
  // The copy gets a new name and directory and the first file is deleted, so the program can't
  // rely on where it was packed. It runs without an argument, so the song has to come from the
  // program itself, and the expected output name follows the new file name.
  fs::copy_file(packed, scratch.work() / "night-drive");
  fs::remove(packed);
  playToTheEnd(scratch.work(), scratch.runtime(), (scratch.work() / "night-drive").string(), "",
               "night-drive.wav");
}

// --- Nothing before the processor check may use SSE4.1 ---------------------------------

bool isSse41(const std::string& mnemonic) {
  // Exact names, except for the two widening families, which are matched by prefix below:
  // `pmovzxbw` counts, while `pmovmskb` does not.
  static const std::set<std::string> kSse41 = {
      "blendpd",   "blendps",  "blendvpd", "blendvps", "dppd",     "dpps",
      "extractps", "insertps", "movntdqa", "mpsadbw",  "packusdw", "pblendvb",
      "pblendw",   "pcmpeqq",  "pextrb",   "pextrd",   "pextrq",   "phminposuw",
      "pinsrb",    "pinsrd",   "pinsrq",   "pmaxsb",   "pmaxsd",   "pmaxud",
      "pmaxuw",    "pminsb",   "pminsd",   "pminud",   "pminuw",   "pmuldq",
      "pmulld",    "ptest",    "roundpd",  "roundps",  "roundsd",  "roundss"};
  return kSse41.count(mnemonic) != 0 || mnemonic.rfind("pmovsx", 0) == 0 ||
         mnemonic.rfind("pmovzx", 0) == 0;
}

struct Function {
  std::string name;
  std::vector<std::string> mnemonics;
  // Addresses as printed by objdump, which may lie inside the other function and not at its start.
  std::vector<std::uint64_t> callees;  // direct calls and jumps out of the function
};

// Functions by start address from `objdump -d --no-show-raw-insn`.
std::map<std::uint64_t, Function> parseDisassembly(const std::string& text) {
  static const std::regex kHeader(R"(^([0-9a-f]+) <(.+)>:$)");
  static const std::regex kInsn(R"(^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$)");
  // Captures the address, the name and an optional offset: `3004 <other+0x4>` gives 3004, `other`
  // and `+0x4`. An indirect call's operand begins with `*`, so it doesn't match and is not
  // followed.
  static const std::regex kTarget(R"(^([0-9a-f]+) <([^>+]+)(\+0x[0-9a-f]+)?>)");
  std::map<std::uint64_t, Function> functions;
  // Stays valid while functions are added, because std::map doesn't move its elements on
  // insertion.
  Function* current = nullptr;
  std::istringstream lines(text);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, kHeader)) {
      current = &functions[std::stoull(m[1], nullptr, 16)];
      current->name = m[2];
    } else if (current != nullptr && std::regex_match(line, m, kInsn)) {
      std::string mnemonic = m[1];
      std::string operands = m[2];
      current->mnemonics.push_back(mnemonic);
      std::smatch t;
      // Keeps calls and unconditional jumps that leave the function. A jump within it carries its
      // own name and is dropped, and so are `@plt` targets, which lead to shared libraries.
      if ((mnemonic.rfind("call", 0) == 0 || mnemonic.rfind("jmp", 0) == 0) &&
          std::regex_search(operands, t, kTarget) && t[2] != current->name &&
          std::string(t[2]).find("@plt") == std::string::npos) {
        current->callees.push_back(std::stoull(t[1], nullptr, 16));
      }
    }
  }
  return functions;
}

// The pointers in .init_array, from `objdump -s -j .init_array`.
std::vector<std::uint64_t> parseInitArray(const std::string& dump) {
  std::vector<std::uint8_t> bytes;
  // Takes the address column and then at most four groups of hex digits, so the text column at the
  // end of a row isn't read as data. Headings don't begin with a space and an address, so they are
  // passed over.
  static const std::regex kRow(R"(^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4}) )");
  std::istringstream lines(dump);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_search(line, m, kRow)) continue;
    std::istringstream words(m[1]);
    std::string word;
    while (words >> word) {
      for (std::size_t i = 0; i + 1 < word.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16)));
      }
    }
  }
  std::vector<std::uint64_t> pointers;
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t p = 0;
    // The bytes are little-endian, so they are put together from the last to the first: `f0 5b`
    // followed by six zero bytes becomes 0x5bf0.
    for (int b = 7; b >= 0; --b) p = p << 8 | bytes[i + b];
    pointers.push_back(p);
  }
  return pointers;
}

// The SSE4.1 instructions reachable from the roots by direct calls, as "function: mnemonic".
std::vector<std::string> sse41Reachable(const std::map<std::uint64_t, Function>& functions,
                                        std::vector<std::uint64_t> roots, bool follow) {
  std::vector<std::string> found;
  std::set<std::uint64_t> seen;
  while (!roots.empty()) {
    std::uint64_t at = roots.back();
    roots.pop_back();
    // Finds the function that contains the address: the first start beyond it, then one step back.
    // With functions at 0x2000 and 0x3000, a jump to 0x3004 belongs to the one at 0x3000. An
    // address before the first function is skipped.
    auto it = functions.upper_bound(at);
    if (it == functions.begin()) continue;
    --it;
    // Each function is scanned once, which also ends the walk when functions call each other in a
    // circle.
    if (!seen.insert(it->first).second) continue;
    for (const std::string& mnemonic : it->second.mnemonics) {
      if (isSse41(mnemonic)) found.push_back(it->second.name + ": " + mnemonic);
    }
    if (follow) roots.insert(roots.end(), it->second.callees.begin(), it->second.callees.end());
  }
  return found;
}

// Tries the parsers on a small listing with a known answer. From `init` the walk goes by a call to
// `helper` and by a jump into the middle of `other`, so one instruction is found in each. Without
// following, `init` alone is scanned and has none.
TEST(PlayerBinary, TheScannerFindsSse41InstructionsAndFollowsCalls) {
  const std::string text =
      "0000000000001000 <init>:\n"
      "    1000:\tcall   2000 <helper>\n"
      "    1005:\tret\n"
      "0000000000002000 <helper>:\n"
      "    2000:\troundsd $0x9,%xmm0,%xmm0\n"
      "    2006:\tjmp    3004 <other+0x4>\n"
      "0000000000003000 <other>:\n"
      "    3000:\tnop\n"
      "    3004:\tpmovzxbw %xmm1,%xmm0\n"
      "    3009:\tcall   4000 <memcpy@plt>\n";
  auto functions = parseDisassembly(text);
  ASSERT_EQ(functions.size(), 3u);
  EXPECT_EQ(sse41Reachable(functions, {0x1000}, true),
            (std::vector<std::string>{"helper: roundsd", "other: pmovzxbw"}));
  EXPECT_TRUE(sse41Reachable(functions, {0x1000}, false).empty());
  EXPECT_EQ(parseInitArray(" 1dce8 f05b0000 00000000 00630000 00000000  .[.......c......\n"),
            (std::vector<std::uint64_t>{0x5bf0, 0x6300}));
}

// `entries`: how many of the functions that run up to the check must stand on their own (the
// small player's link-time optimisation may inline them into main).
void expectNoSse41BeforeTheCheck(const std::string& player, std::size_t entries) {
  auto functions = parseDisassembly(capture("objdump -d --no-show-raw-insn '" + player + "'"));
  // An empty listing, as when objdump fails, would let the checks below pass without having looked
  // at anything.
  ASSERT_FALSE(functions.empty());
  std::vector<std::uint64_t> initialisers =
      parseInitArray(capture("objdump -s -j .init_array '" + player + "'"));
  ASSERT_FALSE(initialisers.empty());
  for (std::uint64_t p : initialisers) {
    // The pointer must be the exact start of a function. Otherwise sse41Reachable() would step
    // back to the nearest function before it and scan that instead.
    EXPECT_TRUE(functions.count(p)) << "no function at " << std::hex << p;
  }
  // Static initialisers run before main, with everything they call.
  EXPECT_EQ(sse41Reachable(functions, initialisers, true), std::vector<std::string>{});

  // main and the sequence up to the check: their own code only (after the check the engine
  // runs, which may use SSE4.1).
  std::vector<std::uint64_t> entry;
  for (const auto& [address, function] : functions) {
    // The listing has mangled names, in which a length stands before each identifier: `8hasSse41`,
    // `5write`, `7sleepMs`. Matching on a part of the name covers all overloads, but renaming one
    // of these classes or methods means changing the text here.
    const std::string& name = function.name;
    if (name == "main" || name.find("CpuidProcessor8hasSse41") != std::string::npos ||
        name.find("runPlayer") != std::string::npos ||
        name.find("StdConsole5write") != std::string::npos ||
        name.find("SystemClock7sleepMs") != std::string::npos) {
      entry.push_back(address);
    }
  }
  // Without this minimum, names that no longer match would leave a short or empty list, and the
  // scan would pass for lack of anything to scan.
  EXPECT_GE(entry.size(), entries);
  EXPECT_EQ(sse41Reachable(functions, entry, false), std::vector<std::string>{});
}

TEST(PlayerBinary, NothingThatRunsBeforeTheProcessorCheckUsesSse41) {
  if (!hasProgram("objdump")) GTEST_SKIP() << "objdump is not installed";
  // Five, one for each name looked for: main, the processor check, runPlayer, the console's write
  // and the clock's sleep.
  expectNoSse41BeforeTheCheck(kPlayer, 5);
}

// Link-time optimisation sees the player's code and the engine's together: it must keep each
// function to the instructions its own file was compiled for.
TEST(PlayerBinary, NorInThePlayerBuiltForSize) {
  if (!hasProgram("objdump")) GTEST_SKIP() << "objdump is not installed";
  if (!fs::exists(kSmallPlayer)) GTEST_SKIP() << "only g++ builds the small program";
  // Only main is sure to remain a function of its own here; code inlined into it is scanned as
  // part of it.
  expectNoSse41BeforeTheCheck(kSmallPlayer, 1);
}

}  // namespace
