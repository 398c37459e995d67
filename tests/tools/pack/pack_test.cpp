// Packed programs: the footer and its checks, exemusic-pack's command line, and the player
// refusing a song it cannot trust (a bad song file, a damaged packed song) before any sound;
// small programs: played (through SDL's disk driver, which keeps what the device was given) and
// written as the renderer writes the song, refused whole when damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_read.h"
#include "platform/packed_song.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "tests/support/played_bytes.h"
#include "tests/support/render_cli.h"

namespace exemusic {
namespace {

namespace fs = std::filesystem;
using testing::runCommand;

// Checks packing at two levels: in process, by packing a tiny song onto the real player's bytes
// and damaging the result, and through the built programs, run by a shell in a fresh folder for
// each test. The fixtures build on each other: PackCli makes the folder with tune.exsong in it,
// and SmallProgram adds the folders run and tmp so that what a played program leaves behind can be
// listed exactly. Most tests therefore end by comparing folder listings as well as exit status and
// output.
const std::string kPlayer = EXEMUSIC_PLAYER_PATH;
const std::string kPack = EXEMUSIC_PACK_PATH;
const std::string kRender = EXEMUSIC_RENDER_PATH;
const std::string kSmallParts = EXEMUSIC_SMALL_PARTS_DIR;

std::vector<std::uint8_t> tinySong() {
  songkit::Song song;
  song.title = "Tiny Tune";
  song.author = "Test Band";
  song.totalFrames = 2000;
  // A constant signal of 0.75 in both lanes, so the song needs no notes, samples or bank.
  song.setOutput(songkit::add(song.graph, 0.25, 0.5), 1.0);
  return song.build();
}

// An existing file is truncated, and the stream closes when the function returns, so a command
// started next sees all the bytes. New files get no execute permission: a program written this way
// needs it added before it can run.
void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Turns the outcome into text that can be searched. The string for an accepted program matches
// none of the expected messages, so damage that goes unnoticed fails the test; an exception of
// another type passes through and fails it too.
std::string packError(const std::vector<std::uint8_t>& program) {
  try {
    packedSong(program);
  } catch (const PackError& e) {
    return e.what();
  }
  return "(accepted)";
}

// 0xCBF43926 is the published check value of CRC-32 for these nine digits. Empty input gives 0
// because the initial value and the final inversion cancel out.
TEST(PackedSong, Crc32IsTheCommonOne) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}),
            0xCBF43926u);
  EXPECT_EQ(crc32({}), 0u);
}

TEST(PackedSong, TheSongComesBackAndOnlyFromAnIntactPayload) {
  const std::vector<std::uint8_t> player = readWholeFile(kPlayer);
  const std::uint64_t image = elfImageSize(player);
  // The cases below use `image` as the offset where the song starts in the packed program; that
  // holds only while nothing follows the ELF image in the bare player.
  EXPECT_EQ(image, player.size()) << "the player's sections end its file";
  EXPECT_FALSE(packedSong(player).has_value());

  const std::vector<std::uint8_t> song = tinySong();
  const std::vector<std::uint8_t> program = packProgram(player, song);
  ASSERT_EQ(program.size(), player.size() + song.size() + kPackFooterBytes);
  EXPECT_EQ(packedSong(program), song);
  // Packing a packed program again replaces its song.
  std::vector<std::uint8_t> other = song;
  // One byte more makes the second song differ from the first, so getting the old song back would
  // show.
  other.push_back(0);
  EXPECT_EQ(packedSong(packProgram(program, other)), other);

  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string message;
  };
  // Payload errors are reported at the place where the song starts, not at the damaged byte: the
  // flip at image + 40 is still announced at `image`.
  const std::string songAt = "byte " + std::to_string(image) + ": ";
  // Each damage is meant for a different check. A flipped byte keeps all sizes right, so only the
  // checksum can tell; a cut at the end loses the closing mark; a byte erased from the middle
  // leaves the footer whole but its announced size one too large; and a changed ELF mark fails
  // before any payload is looked for.
  const Case cases[] = {
      {"a flipped song byte", [&](auto& p) { p[image + 40] ^= 1; },
       songAt + "the song's checksum is"},
      {"truncated inside the footer", [](auto& p) { p.resize(p.size() - 3); },
       songAt + std::to_string(song.size() + kPackFooterBytes - 3) +
           " bytes follow the program but they end without the EXMPACK1 mark"},
      {"truncated inside the song", [&](auto& p) { p.resize(image + 10); },
       "end without the EXMPACK1 mark"},
      {"a byte lost inside the song",
       [&](auto& p) { p.erase(p.begin() + static_cast<std::ptrdiff_t>(image) + 5); },
       "the footer announces a song of " + std::to_string(song.size()) + " bytes but " +
           std::to_string(song.size() - 1) + " are there"},
      {"not a program", [](auto& p) { p[1] = 'X'; }, "byte 0: not a 64-bit ELF program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a new copy, so damage does not add up from one to the next.
    std::vector<std::uint8_t> damaged = program;
    c.damage(damaged);
    EXPECT_NE(packError(damaged).find(c.message), std::string::npos) << packError(damaged);
  }
}

class PackCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/exemusic-pack-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    writeBytes(dir_ / "tune.exsong", tinySong());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Runs a command in the directory.
  testing::RenderResult inDir(const std::string& command) const {
    // Commands run from inside the folder, so they can use bare file names and the messages they
    // print contain those same bare names.
    return runCommand("cd '" + dir_.string() + "' && " + command);
  }
  std::vector<std::string> fileNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets the tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(PackCli, WritesAnExecutableProgramCarryingTheSong) {
  testing::RenderResult r = inDir(kPack + " tune.exsong -o tune");
  ASSERT_EQ(r.status, 0) << r.output;
  // rfind with position 0 can match only at the start, so this tests for a prefix; the sizes that
  // follow in the line are left open.
  EXPECT_EQ(r.output.rfind("packed tune.exsong into tune (", 0), 0u) << r.output;
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"tune", "tune.exsong"}));
  EXPECT_NE(fs::status(path("tune")).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(packedSong(readWholeFile(path("tune"))), readWholeFile(path("tune.exsong")));
}

TEST_F(PackCli, UsageAndInputErrors) {
  // Nine bytes: the opening mark is right, but the file ends before the 28-byte header is
  // complete.
  writeBytes(dir_ / "bad.exsong", {'E', 'X', 'S', 'O', 'N', 'G', '0', '1', 0});
  struct Case {
    const char* arguments;
    int status;
    const char* message;
  };
  // Status 2 stands for a command line that cannot be understood, 1 for a file that cannot be used
  // or written. The messages are compared as prefixes.
  const Case cases[] = {
      {"tune.exsong", 2, "exemusic-pack: no program to write: give -o PROGRAM\n"},
      {"-o x", 2, "exemusic-pack: no SONG_FILE given\n"},
      {"tune.exsong -o x --fast", 2, "exemusic-pack: unknown option --fast\n"},
      {"bad.exsong -o x", 1,
       "exemusic-pack: bad.exsong: byte 0: shorter than the 28-byte song file header\n"},
      {"gone.exsong -o x", 1, "exemusic-pack: gone.exsong: cannot read: No such file"},
      {"tune.exsong -o x --player tune.exsong", 1,
       "exemusic-pack: tune.exsong: byte 0: not a 64-bit ELF program\n"},
      {"tune.exsong -o missing/x", 1, "exemusic-pack: missing/x: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    testing::RenderResult r = inDir(kPack + " " + c.arguments);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
  }
  // The program x appears nowhere in the list, so no failed run left even a partial one.
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"bad.exsong", "tune.exsong"}));
}

// Before anything is shown or played: one line naming the file, the place and the reason.
TEST_F(PackCli, ThePlayerRefusesABadSongOrADamagedPackedSongWithOneLine) {
  // Exactly 28 bytes, so the length check passes and the layout digits 07, which start at byte 6
  // after the six letters, are what gets refused.
  writeBytes(dir_ / "bad.exsong", {'E', 'X', 'S', 'O', 'N', 'G', '0', '7', 0, 0, 0, 0, 0, 0,
                                   0,   0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0});
  ASSERT_EQ(inDir(kPack + " tune.exsong -o tune").status, 0);
  std::vector<std::uint8_t> program = readWholeFile(path("tune"));
  // Counts back from the end: 30 bytes before the footer is still inside the song, and the size
  // stays the same, so the checksum has to notice.
  program[program.size() - kPackFooterBytes - 30] ^= 0x40;
  writeBytes(dir_ / "damaged", program);
  fs::permissions(dir_ / "damaged", fs::perms::owner_all);
  fs::remove(dir_ / "tune");

  struct Case {
    std::string command;
    std::string line;
  };
  // The damaged program is named by its full path although it was started as ./damaged. Its
  // expected line stops at the word byte, so the reason is checked separately after the loop.
  const Case cases[] = {
      {kPlayer + " bad.exsong",
       "exemusic: bad.exsong: byte 6: song file layout 07 is not one this program reads (01 "
       "or 02)\n"},
      {kPlayer + " gone.exsong", "exemusic: gone.exsong: cannot read: No such file or directory\n"},
      {"./damaged", "exemusic: " + path("damaged") + ": byte "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // With /dev/null as standard input, a program that reads it gets end of file at once instead
    // of waiting for a key.
    testing::RenderResult r = inDir(c.command + " </dev/null");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.rfind(c.line, 0), 0u) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
  EXPECT_NE(inDir("./damaged </dev/null").output.find("checksum"), std::string::npos);
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"bad.exsong", "damaged", "tune.exsong"}));
}

TEST_F(PackCli, HelpAndVersion) {
  // The searched text is a prefix of both programs' names, so one expectation serves exemusic and
  // exemusic-pack.
  for (const std::string& program : {kPack, kPlayer}) {
    testing::RenderResult help = runCommand(program + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: exemusic"), std::string::npos) << help.output;
    EXPECT_EQ(runCommand(program + " --version").status, 0);
  }
  EXPECT_EQ(runCommand(kPlayer + " a.exsong b.exsong").status, 2);
  EXPECT_EQ(runCommand(kPlayer + " --loud").output,
            "exemusic: unknown option --loud\nTry 'exemusic --help'.\n");
}

// --- Small programs --------------------------------------------------------------------

class SmallProgram : public PackCli {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from here before the base class has made a folder. TearDown still runs,
    // with an empty dir_, and remove_all then finds nothing to delete.
    if (!fs::exists(kSmallParts + "/player")) GTEST_SKIP() << "only g++ builds the small program";
    PackCli::SetUp();
    for (const char* folder : {"run", "tmp"}) fs::create_directory(dir_ / folder);
  }
  // Packs tune.exsong as `name` with --small; returns the packer's output.
  std::string packSmall(const std::string& name, const std::string& more = "") const {
    testing::RenderResult r = inDir(kPack + " --small tune.exsong -o " + name + " " + more);
    // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a
    // function that returns a string.
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
  // Runs a program in run/, with its own empty TMPDIR and SDL's disk driver writing what the
  // device is given to played.raw, as fast as the player hands it over.
  testing::RenderResult play(const std::string& program) const {
    return inDir("cd run && TMPDIR='" + path("tmp") +
                 "' SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE='" +
                 path("played.raw") + "' ./" + program + " </dev/null");
  }
  std::vector<std::string> namesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SmallProgram, PlaysAndWritesTheRenderersBytesAfterACopyAndARename) {
  const std::string said = packSmall("tune");
  EXPECT_EQ(said.rfind("tune: ", 0), 0u) << said;
  EXPECT_NE(said.find(" % of 64 KiB)\n  launcher "), std::string::npos) << said;
  ASSERT_EQ(
      runCommand(kRender + " --quiet '" + path("tune.exsong") + "' -o '" + path("ref.wav") + "'")
          .status,
      0);
  // copy_file carries the permissions over, so the copy can be executed. Removing the original
  // then proves that the program needs neither its old name nor its old folder.
  fs::copy_file(path("tune"), path("run/night-drive"));
  fs::remove(path("tune"));

  testing::RenderResult r = play("night-drive");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.rfind("exemusic synthesizer and player", 0), 0u) << r.output;
  // The WAV is named after the file being run, night-drive, and not after the name given when it
  // was packed.
  EXPECT_NE(r.output.find("you'll get a night-drive.wav file then\n\nPlayPos: "), std::string::npos)
      << r.output;
  EXPECT_EQ(namesIn("run"), (std::vector<std::string>{"night-drive", "night-drive.wav"}));
  EXPECT_TRUE(namesIn("tmp").empty());
  const std::vector<std::uint8_t> wav = readWholeFile(path("run/night-drive.wav"));
  // Compared inside EXPECT_TRUE so that a mismatch prints one sentence and not two whole files.
  EXPECT_TRUE(wav == readWholeFile(path("ref.wav"))) << "differs from exemusic-render's output";

  // The first 44 bytes are the WAV header, which the audio device never receives; only the frames
  // after it are compared.
  EXPECT_TRUE(testing::playedTheFrames(readWholeFile(path("played.raw")),
                                       std::span<const std::uint8_t>(wav).subspan(44)));
}

// Nothing is unpacked to a folder: with an empty read-only noexec file system mounted over /tmp
// (in a mount namespace of its own, after it moved into the test folder, which the mount hides
// from paths but not from the folder it works in) the program plays and writes its file.
TEST_F(SmallProgram, RunsWhereTmpIsReadOnlyAndNoexec) {
  // Mount namespaces need privileges that many machines and containers withhold, so a harmless
  // command tries one first.
  if (runCommand("unshare -m true").status != 0) GTEST_SKIP() << "no mount namespaces here";
  packSmall("run/tune");
  // The order matters: cd comes before the mount, because afterwards this path can no longer be
  // looked up. Exit status 3 means /tmp was still writable and the run would prove nothing. The
  // text is put between double quotes below, so it must not contain double quotes itself.
  const std::string script =
      "set -e; cd '" + path("run") +
      "'; mount -t tmpfs -o ro,noexec,size=64k tmpfs /tmp; "
      "if touch /tmp/written 2>/dev/null; then exit 3; fi; "
      "SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE=/dev/null "
      "./tune </dev/null";
  testing::RenderResult r = runCommand("unshare -m sh -c \"" + script + "\"");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("you'll get a tune.wav file then"), std::string::npos) << r.output;
  // The mount vanished with its namespace, so the folder is reachable by path again and shows what
  // the program wrote.
  EXPECT_EQ(namesIn("run"), (std::vector<std::string>{"tune", "tune.wav"}));
}

// Every part of the payload is covered by the checksum, and a program cut anywhere misses its
// end: one line naming the program and the fault, before any sound and with no file.
TEST_F(SmallProgram, ADamagedOrCutShortProgramRefusesWithOneLine) {
  packSmall("tune");
  const std::vector<std::uint8_t> program = readWholeFile(path("tune"));
  const std::size_t launcher = elfImageSize(program);
  const std::size_t footer = program.size() - 28;
  ASSERT_GT(launcher, 0u);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string fault;
  };
  std::vector<Case> cases;
  auto flipped = [&](std::size_t at) {
    std::vector<std::uint8_t> bytes = program;
    bytes[at] ^= 0x10;
    return bytes;
  };
  // Spreads the flips over the payload: 46000 bytes give a step of 2000 and 23 flips, the last at
  // offset 44000, which is why the final byte gets a case of its own. A payload under 23 bytes
  // would make the step 0 and the loop endless.
  const std::size_t step = (footer - launcher) / 23;
  for (std::size_t at = launcher; at < footer; at += step) {
    cases.push_back({"payload byte " + std::to_string(at), flipped(at), "damaged: "});
  }
  cases.push_back({"last payload byte", flipped(footer - 1), "damaged: "});
  // Flips the first byte of each four-byte group of the footer, at offsets 0, 4 and so on up to
  // 24.
  for (std::size_t field = 0; field < 28; field += 4) {
    cases.push_back({"footer byte " + std::to_string(field), flipped(footer + field), "damaged"});
  }
  // From the mildest cut to the hardest: one byte short, the footer gone, most of the payload
  // gone, and the bare launcher with nothing after it.
  for (std::size_t keep : {program.size() - 1, footer, launcher + 1000, launcher}) {
    cases.push_back({"cut to " + std::to_string(keep) + " bytes",
                     std::vector<std::uint8_t>(program.begin(),
                                               program.begin() + static_cast<std::ptrdiff_t>(keep)),
                     "cut short"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so the folder must list exactly this one name after
    // every run.
    writeBytes(dir_ / "run" / "broken", c.bytes);
    fs::permissions(dir_ / "run" / "broken", fs::perms::owner_all);
    testing::RenderResult r = play("broken");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.rfind(path("run/broken") + ": ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(c.fault), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(namesIn("run"), std::vector<std::string>{"broken"});
    EXPECT_FALSE(fs::exists(path("played.raw")));
  }
}

TEST_F(SmallProgram, MaxSizeRefusesALargerProgramAndWritesNothing) {
  packSmall("tune");
  const std::uint64_t size = fs::file_size(path("tune"));
  fs::remove(path("tune"));
  const std::string exact = std::to_string(size);
  testing::RenderResult r =
      inDir(kPack + " --small tune.exsong -o tune --max-size " + std::to_string(size - 1));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.rfind("exemusic-pack: tune: would be ", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("that --max-size allows; nothing written\n"), std::string::npos);
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"run", "tmp", "tune.exsong"}));
  packSmall("tune", "--max-size " + exact);
  EXPECT_EQ(fs::file_size(path("tune")), size);

  // Both are command-line mistakes and so give status 2: a size has to be a plain number of bytes,
  // and --launcher is used here without --small.
  const char* usage[] = {"--small tune.exsong -o x --max-size 64k",
                         "tune.exsong -o x --launcher launcher"};
  for (const char* arguments : usage) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(inDir(kPack + " " + arguments).status, 2);
  }
}

}  // namespace
}  // namespace exemusic
