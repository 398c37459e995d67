// exemusic-pack: makes a standalone program of a song: a copy of the player with the song
// appended, which plays that song and writes PROGRAM.wav after its own name; or, with --small,
// the same program compressed behind a launcher, for the 64 KiB category.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/song_image.h"
#include "platform/file_read.h"
#include "platform/packed_song.h"
#include "tools/pack/small_format.h"
#include "tools/pack/small_program.h"

namespace exemusic {
namespace {

// parseOptions prints this on --help, while main only points to it after a usage error. The
// options and exit statuses listed here have to be kept in step with those two.
constexpr const char* kUsage =
    "usage: exemusic-pack [--small] SONG_FILE -o PROGRAM [--max-size BYTES]\n"
    "Writes PROGRAM: the player with SONG_FILE inside. Started, it plays that song as exemusic\n"
    "plays its own (banner, 10 s head start, progress marks, Escape) and writes PROGRAM.wav,\n"
    "named after itself, in the current directory. It can be copied, moved and renamed.\n"
    "\n"
    "  SONG_FILE         the song file (.exsong), validated before anything is written\n"
    "  -o, --output P    the program to write (replaced whole, or left as it was on failure)\n"
    "  --small           a program for the 64 KiB category: a player built for size and the\n"
    "                    song, both compressed, behind a launcher that unpacks them in memory\n"
    "                    and runs the player from there; prints its size against 64 KiB\n"
    "  --max-size BYTES  fail, writing nothing, when the program would be larger\n"
    "  --player FILE     the player to carry (default: exemusic beside this program, or with\n"
    "                    --small the size-built player in ../lib/exemusic/ from here)\n"
    "  --launcher FILE   with --small, the launcher (default: ../lib/exemusic/launcher)\n"
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "\n"
    "Exit status: 0 success, 1 an unreadable or invalid file or an output that cannot be\n"
    "written, 2 a usage error.\n";

// An unset player or launcher means the default path beside this program, which run works out; an
// unset maxSize means no limit.
struct Options {
  std::string songFile;
  std::string output;
  std::optional<std::string> player;
  std::optional<std::string> launcher;
  bool small = false;
  std::optional<std::uint64_t> maxSize;
};

// A type of its own so that main can answer with status 2. It is also a std::exception, so its
// handler has to come before the general one.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An empty result means help or version was printed and there is nothing left to do, which main
// turns into status 0. Arguments are read left to right, so --help wins over mistakes that come
// after it.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  // Takes the next argument whatever it looks like and moves the caller's i past it: in "-o
  // --small" the output is a file called --small.
  auto value = [&](int& i, const std::string& name) -> std::string {
    if (i + 1 >= argc) throw UsageError(name + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return std::nullopt;
    } else if (arg == "--version") {
      std::puts("exemusic-pack 0.1.0");
      return std::nullopt;
    } else if (arg == "-o" || arg == "--output") {
      options.output = value(i, arg);
    } else if (arg == "--player") {
      options.player = value(i, arg);
    } else if (arg == "--launcher") {
      options.launcher = value(i, arg);
    } else if (arg == "--small") {
      options.small = true;
    } else if (arg == "--max-size") {
      const std::string bytes = value(i, arg);
      // stoull alone would accept a sign or leading spaces and stop quietly at the first letter.
      // Twelve digits at most also keep the number far below the 64-bit limit, so the conversion
      // cannot overflow.
      if (bytes.empty() || bytes.size() > 12 ||
          bytes.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError("--max-size needs a number of bytes, not '" + bytes + "'");
      }
      options.maxSize = std::stoull(bytes);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not come here; it is taken as the name of the song file.
      throw UsageError("unknown option " + arg);
    } else if (!options.songFile.empty()) {
      throw UsageError("more than one song file");
    } else {
      options.songFile = arg;
    }
  }
  // Checked after the loop because options may stand in any order, so --small can follow
  // --launcher.
  if (options.songFile.empty()) throw UsageError("no SONG_FILE given");
  if (options.output.empty()) throw UsageError("no program to write: give -o PROGRAM");
  if (options.launcher && !options.small) throw UsageError("--launcher goes with --small");
  return options;
}

// A file installed or built with this program, `relative` to its folder.
std::string besideThisProgram(const std::string& relative) {
  std::error_code error;
  // The link names the running file itself, so this works whether the program was started by path,
  // through PATH or by a symbolic link.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("/proc/self/exe: cannot find this program's file");
  // Folds the ".." by text alone: /usr/bin with ../lib/exemusic/player gives
  // /usr/lib/exemusic/player. Whether that file exists shows only when it is read.
  return (self.parent_path() / relative).lexically_normal().string();
}

// 58112 as "58,112".
std::string withCommas(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an inserted comma does not shift the places still to come: 1234567
  // becomes 1234,567 and then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// Writes an executable file whole: to a temporary file beside it, renamed over it at the end.
void writeProgram(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The temporary file has to be in the same folder, because rename cannot move a file to another
  // file system.
  std::string temp = path + ".partial-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  // For failures while fd is open. The error is passed in as a value because close and unlink may
  // change errno before the message is made.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error(path + ": " + std::strerror(error));
  };
  // The mask can be read only by setting it, so it is put back at once. mkstemp makes the file
  // private to its owner; with a mask of 022 it becomes 0777 & ~022 = 0755, as for a newly built
  // program.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0777 & ~mask) != 0) fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so the loop goes on from where it stopped. A signal
    // just means another try, and a result of 0, which sets no errno, is reported as EIO.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // Forces the bytes to disk before the rename, so that a crash does not leave the final name on
  // an incomplete file.
  if (::fsync(fd) != 0) fail(errno);
  // close can still report a write error. The descriptor must not be closed a second time, so this
  // path cleans up without fail.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(path + ": " + std::strerror(error));
  }
  // Replaces an older program in one step; until here a failure has left that one untouched.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(path + ": " + std::strerror(error));
  }
}

// Reads a program to pack, its errors named after its file.
std::vector<std::uint8_t> readProgram(const std::string& path) {
  std::vector<std::uint8_t> bytes = readWholeFile(path);
  // A size of 0 marks bytes that are no usable ELF image. Checked here, a wrong --player or
  // --launcher file is named in the error before anything is packed.
  if (elfImageSize(bytes) == 0)
    throw std::runtime_error(path + ": byte 0: not a 64-bit ELF program");
  return bytes;
}

// The whole program is built in memory and measured before writeProgram is called, so a bad song,
// a bad player or an exceeded limit leaves the output file as it was.
int run(const Options& options) {
  const std::vector<std::uint8_t> song = readWholeFile(options.songFile);
  try {
    // Called for its exceptions alone; the result is dropped and the song's bytes are packed as
    // they were read.
    parseSongFile(song);
  } catch (const SongFileError& e) {
    throw std::runtime_error(options.songFile + ": " + e.what());
  }
  const std::string playerPath =
      options.player ? *options.player
                     : besideThisProgram(options.small ? "../lib/exemusic/player" : "exemusic");
  std::vector<std::uint8_t> program;
  std::string parts;
  if (options.small) {
    const std::string launcherPath =
        options.launcher ? *options.launcher : besideThisProgram("../lib/exemusic/launcher");
    const std::vector<std::uint8_t> launcher = readProgram(launcherPath);
    SmallProgram small = packSmallProgram(launcher, readProgram(playerPath), song);
    // Only the bytes are moved out; the part sizes in small are still needed for the report below.
    program = std::move(small.bytes);
    parts = "  launcher " + withCommas(small.launcher) + ", player " + withCommas(small.player) +
            " (" + withCommas(small.playerUnpacked) + " unpacked), song " + withCommas(small.song) +
            " (" + withCommas(small.songUnpacked) + " unpacked), footer " +
            std::to_string(EXEMUSIC_SMALL_FOOTER_BYTES) + "\n";
  } else {
    program = packProgram(readProgram(playerPath), song);
  }
  // A program of exactly the limit passes.
  if (options.maxSize && program.size() > *options.maxSize) {
    throw std::runtime_error(options.output + ": would be " + withCommas(program.size()) +
                             " bytes, over the " + withCommas(*options.maxSize) +
                             " that --max-size allows; nothing written");
  }
  writeProgram(options.output, program);
  // Half the budget is added before the whole-number division: 58,112 bytes of 65,536 are 88.67 %,
  // shown as 89.
  if (options.small) {
    // Rounded to the nearest per cent.
    const std::uint64_t percent = (program.size() * 100 + kSmallBudget / 2) / kSmallBudget;
    std::fprintf(stderr, "%s: %s bytes (%llu %% of 64 KiB)\n%s", options.output.c_str(),
                 withCommas(program.size()).c_str(), static_cast<unsigned long long>(percent),
                 parts.c_str());
  } else {
    std::fprintf(stderr, "packed %s into %s (%zu bytes)\n", options.songFile.c_str(),
                 options.output.c_str(), program.size());
  }
  return 0;
}

}  // namespace
}  // namespace exemusic

int main(int argc, char** argv) {
  using namespace exemusic;
  try {
    std::optional<Options> options = parseOptions(argc, argv);
    return options ? run(*options) : 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "exemusic-pack: %s\nTry 'exemusic-pack --help'.\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exemusic-pack: %s\n", e.what());
    return 1;
  }
}
