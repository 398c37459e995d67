// exemusic-render: renders the embedded song or any song file straight to a WAV file.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/song_image.h"
#include "platform/file_read.h"
#include "platform/platform_services.h"
#include "platform/wav_file.h"
#include "song/embedded_song.h"
#include "tools/render/loudness.h"
#include "tools/render/song_tools.h"

namespace exemusic {
namespace {

// Turns the command line into an Options value, then does one job with the parsed song: a check, a
// listing, a graph, stems, playback or a plain render to WAV. main calls parseOptions and, unless
// help or the version was printed, hands the result to run. There the jobs are tried in a fixed
// order and the first that applies ends the run, except that a graph asked for together with
// --info goes on to the description. The plain render comes last and passes one chunk buffer from
// the engine to the writer and the meter. Failures travel as exceptions to main, which picks the
// exit status.
constexpr const char* kUsage =
    "usage: exemusic-render [options] [SONG_FILE]\n"
    "Renders a song to a WAV file (32-bit float stereo, 44100 Hz) as fast as the machine allows.\n"
    "\n"
    "  SONG_FILE            a song file (.exsong); without it, the embedded song\n"
    "  -o, --output FILE    WAV file to write (default: exemusic.wav)\n"
    "  --frames N           render only the first N frames (whole ticks are rendered; N are "
    "written)\n"
    "  --bank FILE          General MIDI bank to take waves from: .sf2 or .dls (default: the "
    "system bank)\n"
    "  --no-bank            no bank: every wave is empty\n"
    "  --check              validate SONG_FILE and print what is wrong; write nothing\n"
    "  --quiet              no progress bar\n"
    "  --stats              after rendering, print loudness (EBU R128), peaks and per-section "
    "levels\n"
    "  --list-waves         list the bank's waves (index, name, frames, rate) and exit\n"
    "  --info               describe the song (title, author, length, channels, nodes, "
    "samples,\n"
    "                       bank waves, speech) and exit\n"
    "  --graph FILE.dot     write the song's node graph in Graphviz DOT and exit\n"
    "  --mute LIST          drop the note events of these channels (LIST: 0-15, comma "
    "separated,\n"
    "                       ranges such as 4-7); their controller events still flow\n"
    "  --solo LIST          drop the note events of every other channel\n"
    "  --stems DIR          one WAV per channel with notes, NN-<channel name>.wav, each the "
    "song\n"
    "                       with only that channel's notes\n"
    "  --play               play through the audio device while rendering (Escape or q "
    "stops);\n"
    "                       no WAV unless -o is given\n"
    "  -h, --help           this text\n"
    "  --version            the version\n"
    "\n"
    "Exit status: 0 success, 1 an unreadable or invalid file or an output that cannot be written,\n"
    "2 a usage error.\n";

struct Options {
  std::optional<std::string> songFile;
  std::string output = "exemusic.wav";
  std::optional<std::uint64_t> frames;
  std::optional<std::string> bank;
  bool noBank = false;
  bool check = false;
  bool quiet = false;
  bool stats = false;
  bool listWaves = false;
  // output has a default, so its text cannot tell whether -o was used; --play needs to know, as it
  // writes a WAV only on request.
  bool outputGiven = false;
  SongToolOptions tools;
};

// When done comes back true the text has been printed and the checks at the end were skipped, so
// the caller must test done before using the options.
Options parseOptions(int argc, char** argv, bool& done) {
  Options options;
  done = false;
  // Advances the caller's index, so the loop steps over the value: for "-o a.wav" at i = 1 it
  // returns argv[2] and the loop goes on at 3. A value that starts with a dash is taken as it
  // stands.
  auto value = [&](int& i, const std::string& name) -> std::string {
    if (i + 1 >= argc) throw UsageError(name + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Handed over as a callable, so the next argument is consumed only if the option asks for a
    // value.
    const auto toolValue = [&] { return value(i, arg); };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      done = true;
      return options;
    } else if (arg == "--version") {
      std::puts("exemusic-render 0.1.0");
      done = true;
      return options;
    } else if (arg == "-o" || arg == "--output") {
      options.output = value(i, arg);
      options.outputGiven = true;
    } else if (arg == "--frames") {
      std::string text = value(i, arg);
      char* end = nullptr;
      errno = 0;
      unsigned long long n = std::strtoull(text.c_str(), &end, 10);
      // strtoull accepts an empty string as 0 and wraps "-1" to a huge number, so both are refused
      // by hand; *end catches trailing text such as "10x", and errno a number too large for the
      // type.
      if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
        throw UsageError("--frames needs a whole number, not '" + text + "'");
      }
      options.frames = n;
    } else if (arg == "--bank") {
      options.bank = value(i, arg);
    } else if (arg == "--no-bank") {
      options.noBank = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--stats") {
      options.stats = true;
    } else if (arg == "--list-waves") {
      options.listWaves = true;
    } else if (parseSongToolOption(arg, toolValue, options.tools)) {
      continue;  // --info, --graph, --mute, --solo, --stems, --play
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else if (options.songFile) {
      throw UsageError("more than one song file");
    } else {
      // A lone "-" also ends up here, since the unknown-option test wants more than one character.
      options.songFile = arg;
    }
  }
  // Conflicts are judged after the loop, so the order of the options on the command line does not
  // matter.
  if (options.bank && options.noBank) throw UsageError("--bank and --no-bank exclude each other");
  if (options.check && !options.songFile) throw UsageError("--check needs a SONG_FILE");
  checkSongToolOptions(options.tools, options.outputGiven, options.stats);
  return options;
}

// The bank's waves as a composer chooses them: index, name, frames at 44100 Hz, the rate the
// bank stores them at.
void listWaves(const SoundBank& bank, const std::string& source) {
  if (bank.waves.empty()) {
    std::printf("%s: no waves\n", source.c_str());
    return;
  }
  std::printf("%s: %s, %u waves", source.c_str(), bank.format.c_str(), bank.declaredWaves);
  // The bank may declare more waves than were kept: 600 declared with 512 loaded prints 600 and
  // then "the first 512 are used".
  if (bank.declaredWaves > bank.waves.size()) {
    std::printf(" (the first %zu are used)", bank.waves.size());
  }
  std::printf("\n%5s  %-20s  %9s  %6s\n", "index", "name", "frames", "rate");
  for (std::size_t i = 0; i < bank.waves.size(); ++i) {
    // Resampled one at a time for its exact length, and let go.
    const BankWave& wave = bank.waves[i];
    std::printf("%5zu  %-20s  %9zu  %6u\n", i, wave.name.empty() ? "-" : wave.name.c_str(),
                bank.waveFrames(i).size(), wave.rate);
  }
}

// Returns 0 or throws. The early exits are ordered by what they need: --check and --graph alone
// finish before the bank is opened, --list-waves and --info after it.
int run(const Options& options) {
  const std::string songName = options.songFile.value_or("embedded song");
  std::vector<std::uint8_t> bytes;
  if (options.songFile) {
    bytes = readWholeFile(*options.songFile);
  } else {
    auto embedded = embeddedSongFile();
    bytes.assign(embedded.begin(), embedded.end());
  }
  SongImage song;
  try {
    song = parseSongFile(bytes);
  } catch (const SongFileError& e) {
    // The parser's message gets the song's name in front; main prints the result and exits with 1.
    throw std::runtime_error(songName + ": " + e.what());
  }
  // Reaching this point is the verdict, because an invalid song has already thrown above.
  if (options.check) {
    SequenceHeader header = song.header();
    std::printf("%s: valid song, %s at %g bpm, %u graph words\n", songName.c_str(),
                formatSongLength(header.totalFrames / 44100.0).c_str(),
                static_cast<double>(header.tempo), static_cast<unsigned>(song.graphWords.size()));
    return 0;
  }
  if (options.tools.graph) {
    writeTextFile(*options.tools.graph, songGraphDot(song));
    if (!options.tools.info) return 0;
  }

  BankChoice bank;
  // parseOptions lets at most one of these two apply; with neither, the default BankChoice stands.
  if (options.noBank) bank = BankChoice::none();
  if (options.bank) bank = BankChoice::file(*options.bank);
  PlatformServices services(bank);
  try {
    // Read the bank now, so that an explicit bank that cannot be used stops before rendering.
    services.bank();
  } catch (const BankError& e) {
    throw std::runtime_error(e.what());
  }
  if (options.listWaves) {
    listWaves(services.bank(),
              options.noBank ? "no bank" : options.bank.value_or(kDefaultBankPath));
    return 0;
  }

  if (options.tools.info) {
    printSongInfo(stdout, song, services);
    return 0;
  }
  SequenceHeader header = song.header();
  // --frames can shorten the song but not extend it: with 441000 frames in the header, 1000 gives
  // 1000 and 600000 gives 441000. Stems, playback and the plain render share this limit.
  const std::uint64_t total = std::min<std::uint64_t>(
      options.frames.value_or(static_cast<std::uint64_t>(header.totalFrames)),
      static_cast<std::uint64_t>(header.totalFrames));
  if (options.tools.stems) {
    // Gets the unfiltered song and the kept channels apart, so this must stay above the
    // keepNotesOf call. Descriptor 2 is standard error: progress is off when it is not a terminal.
    renderStems(song, services, options.tools.kept(), *options.tools.stems, total,
                !options.quiet && ::isatty(2));
    return 0;
  }
  // Replaces the song before playback or the engine sees it; muting after initEngine would come
  // too late for the plain render.
  if (options.tools.choosesChannels()) song = keepNotesOf(song, options.tools.kept());
  if (options.tools.play) {
    playWhileRendering(song, services, total,
                       options.outputGiven ? std::optional(options.output) : std::nullopt,
                       !options.quiet && ::isatty(2));
    return 0;
  }

  Engine engine;
  // The engine is given the address of services, which is declared earlier in this function and so
  // is destroyed after the engine.
  initEngine(engine, song, &services);

  WavWriter writer(options.output, static_cast<std::uint32_t>(total));
  std::optional<LoudnessMeter> meter;
  if (options.stats) meter.emplace(header.tempo);
  ProgressBar progress(!options.quiet && ::isatty(2), total);
  constexpr std::uint64_t kChunkFrames = 16384;
  // Two interleaved floats for each stereo frame, 32768 in all, reused for every chunk.
  std::vector<float> chunk(2 * kChunkFrames);
  auto started = std::chrono::steady_clock::now();
  beginRender(engine);
  RenderCursor cursor;
  std::uint64_t done = 0;
  while (done < total) {
    // The last chunk is cut to what remains: a total of 40000 is asked for as 16384, 16384 and
    // 7232.
    std::uint64_t want = std::min(kChunkFrames, total - done);
    std::uint64_t got;
    {
      // The inner block ends this scope right after renderFrames, so writing and metering run
      // outside the render mode.
      RenderModeScope mode;
      got = renderFrames(engine, cursor, chunk.data(), want);
    }
    // Without this exit a render that yields nothing would loop forever, as done would stop
    // growing.
    if (got == 0) break;
    writer.write(chunk.data(), got);
    if (meter) meter->add(chunk.data(), got);
    done += got;
    progress.show(done);
  }
  // Committed before the clock is read, so the reported time includes finishing the file.
  writer.commit();
  progress.finish();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  double audio = static_cast<double>(done) / 44100.0;
  // Goes to standard error, which leaves standard output to the loudness report. Ten seconds of
  // audio in 0.5 s reads 20.0x; a zero time prints 0.0 instead of dividing.
  std::fprintf(stderr, "rendered %s in %.2f s (%.1fx real time)\n", formatSongLength(audio).c_str(),
               seconds, seconds > 0 ? audio / seconds : 0.0);
  if (meter) meter->report(stdout);
  return 0;
}

}  // namespace
}  // namespace exemusic

// The allocator is tuned before anything large is allocated. A usage mistake ends with 2, any
// other standard exception with 1.
int main(int argc, char** argv) {
  using namespace exemusic;
  // Large blocks get mappings of their own, so that untouched pages of a voice's delay line
  // stay unresident; smaller ones stay on the heap for the next voice (see the player's main).
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  // Free memory at the top of the heap goes back to the system only beyond 16 MiB, which spares
  // repeated shrinking and growing as voices come and go.
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
  try {
    bool done = false;
    Options options = parseOptions(argc, argv, done);
    if (done) return 0;
    return run(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "exemusic-render: %s\nTry 'exemusic-render --help'.\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exemusic-render: %s\n", e.what());
    return 1;
  }
}
