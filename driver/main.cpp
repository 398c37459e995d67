// exemusic: plays a song and writes it to a WAV file: without arguments the song this program
// carries (the embedded one, or the one exemusic-pack appended) to exemusic.wav or
// PROGRAM.wav, given a song file that song to <stem>.wav. Compiled without SSE4.1:
// everything here runs before the processor check.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "driver/engine_renderer.h"
#include "driver/player.h"
#include "driver/sdl_audio.h"
#include "driver/system.h"
#include "driver/terminal_keys.h"

namespace {

#ifdef EXEMUSIC_SMALL_PLAYER
constexpr char kUsage[] =
    "Plays the song this program carries after a 10 s head start, with a progress bar (Escape\n"
    "ends it early), then writes it as PROGRAM.wav, after the program's name.\n";
#else
constexpr char kUsage[] =
    "usage: exemusic [SONG_FILE]\n"
    "Plays a song through the default audio output after a 10 s head start, with a progress\n"
    "bar (Escape ends it early), then writes the song as a WAV file in the current directory.\n"
    "\n"
    "  (no argument)   the song this program carries; writes exemusic.wav (a program made by\n"
    "                  exemusic-pack writes PROGRAM.wav, after its own name)\n"
    "  SONG_FILE       a song file (.exsong), validated first; writes <its stem>.wav\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "\n"
    "Exit status: 0 success, 1 an invalid song or a file that cannot be written, 2 a usage "
    "error.\n";
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace exemusic::driver;
  // Blocks of 512 KiB and more (full-length delay lines, large waves) get mappings of their
  // own, returned when freed: a voice's 2.8 MB delay line then holds only the pages its frames
  // have reached, where a reused heap block would be zeroed, and made resident, whole. Smaller
  // ones (a voice's reverb, whose every page it soon writes, and delay rings cut to their
  // delay) stay on the heap, which keeps what they free for the next voice: a mapping of its own
  // would fault each of its pages in again at every note.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
  const char* songFile = nullptr;
  if (argc > 1) {
    const char* arg = argv[1];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::puts("exemusic 0.1.0");
      return 0;
    }
#ifdef EXEMUSIC_SMALL_PLAYER
    // Built for size, it plays the song it carries and no other.
    std::fprintf(stderr, "exemusic: this program plays only its own song\n");
    return 2;
#endif
    if (argc > 2 || (arg[0] == '-' && arg[1] != '\0')) {
      if (argc > 2) {
        std::fputs("exemusic: more than one song file\n", stderr);
      } else {
        std::fprintf(stderr, "exemusic: unknown option %s\n", arg);
      }
      std::fputs("Try 'exemusic --help'.\n", stderr);
      return 2;
    }
    songFile = arg;
  }
  CpuidProcessor processor;
  StdConsole console;
  SystemClock clock;
  TerminalKeys keys(0);
  // The renderer outlives the audio output, which reads its buffer until it is closed.
  EngineRenderer renderer(songFile);
  SdlAudioOutput audio;
  PlayerParts parts{processor, console, clock, keys, audio, renderer};
  return runPlayer(parts);
}
