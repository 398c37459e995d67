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
