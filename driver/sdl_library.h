// SDL2, loaded when something is first played. Most runs of exemusic-render only write a file,
// and linking SDL2 would load it with the fifty libraries it pulls in on every start: about
// 16 ms, a fair share of rendering a short song. The small program links it instead: it always
// plays, and there its size is what counts.
#pragma once

#include <SDL2/SDL.h>

#include <string>

#include "platform/late_library.h"

namespace exemusic::driver {

// The calls of SDL2 that the audio output makes: the library's name, then the call's here.
#define EXEMUSIC_SDL_CALLS(X)                 \
  X(SDL_Init, init)                           \
  X(SDL_Quit, quit)                           \
  X(SDL_SetHint, setHint)                     \
  X(SDL_GetError, getError)                   \
  X(SDL_Delay, delay)                         \
  X(SDL_AudioInit, audioInit)                 \
  X(SDL_AudioQuit, audioQuit)                 \
  X(SDL_OpenAudioDevice, openAudioDevice)     \
  X(SDL_PauseAudioDevice, pauseAudioDevice)   \
  X(SDL_LockAudioDevice, lockAudioDevice)     \
  X(SDL_UnlockAudioDevice, unlockAudioDevice) \
  X(SDL_CloseAudioDevice, closeAudioDevice)

struct SdlLibrary {
  EXEMUSIC_SDL_CALLS(EXEMUSIC_LATE_CALL)
};

// Loads SDL2 on the first call and gives its calls from then on; nullptr when it cannot be
// loaded, with the loader's reason in `reason`.
const SdlLibrary* loadSdl(std::string& reason);

}  // namespace exemusic::driver
