// exemusic-pack: makes a standalone program of a song: a copy of the player with the song
// appended, which plays that song and writes PROGRAM.wav after its own name.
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

namespace exemusic {
namespace {

constexpr const char* kUsage =
    "usage: exemusic-pack SONG_FILE -o PROGRAM [--player FILE]\n"
    "Writes PROGRAM: the player with SONG_FILE inside. Started, it plays that song as exemusic\n"
    "plays its own (banner, 10 s head start, progress marks, Escape) and writes PROGRAM.wav,\n"
    "named after itself, in the current directory. It can be copied, moved and renamed.\n"
    "\n"
    "  SONG_FILE        the song file (.exsong), validated before anything is written\n"
    "  -o, --output P   the program to write (replaced whole, or left as it was on failure)\n"
    "  --player FILE    the player to copy (default: exemusic beside this program)\n"
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "\n"
    "Exit status: 0 success, 1 an unreadable or invalid file or an output that cannot be\n"
    "written, 2 a usage error.\n";

struct Options {
  std::string songFile;
  std::string output;
  std::optional<std::string> player;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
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
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else if (!options.songFile.empty()) {
      throw UsageError("more than one song file");
    } else {
      options.songFile = arg;
    }
  }
  if (options.songFile.empty()) throw UsageError("no SONG_FILE given");
  if (options.output.empty()) throw UsageError("no program to write: give -o PROGRAM");
  return options;
}

// The player installed or built beside this program.
std::string defaultPlayer() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("/proc/self/exe: cannot find this program's file");
  return (self.parent_path() / "exemusic").string();
}

// Writes an executable file whole: to a temporary file beside it, renamed over it at the end.
void writeProgram(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string temp = path + ".partial-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error(path + ": " + std::strerror(error));
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0777 & ~mask) != 0) fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(path + ": " + std::strerror(error));
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(path + ": " + std::strerror(error));
  }
}

int run(const Options& options) {
  const std::vector<std::uint8_t> song = readWholeFile(options.songFile);
  try {
    parseSongFile(song);
  } catch (const SongFileError& e) {
    throw std::runtime_error(options.songFile + ": " + e.what());
  }
  const std::string playerPath = options.player ? *options.player : defaultPlayer();
  std::vector<std::uint8_t> program;
  try {
    program = packProgram(readWholeFile(playerPath), song);
  } catch (const PackError& e) {
    throw std::runtime_error(playerPath + ": " + e.what());
  }
  writeProgram(options.output, program);
  std::fprintf(stderr, "packed %s into %s (%zu bytes)\n", options.songFile.c_str(),
               options.output.c_str(), program.size());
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
