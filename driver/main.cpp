// exemusic: plays the embedded song and writes it to exemusic.wav. Compiled without SSE4.1:
// everything here runs before the processor check.
#include <malloc.h>

#include "driver/engine_renderer.h"
#include "driver/player.h"
#include "driver/sdl_audio.h"
#include "driver/system.h"
#include "driver/terminal_keys.h"

int main() {
  using namespace exemusic::driver;
  // Blocks of 128 KiB and more (delay lines, reverbs, voice tables, waves) get mappings of
  // their own, returned when freed: a voice's 2.8 MB delay line then holds only the pages its
  // frames have reached, where a reused heap block would be zeroed, and made resident, whole.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  CpuidProcessor processor;
  StdConsole console;
  SystemClock clock;
  TerminalKeys keys(0);
  // The renderer outlives the audio output, which reads its buffer until it is closed.
  EngineRenderer renderer;
  SdlAudioOutput audio;
  PlayerParts parts{processor, console, clock, keys, audio, renderer};
  return runPlayer(parts);
}
