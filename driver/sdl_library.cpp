#include "driver/sdl_library.h"

namespace exemusic::driver {

#ifdef EXEMUSIC_SMALL_PLAYER

const SdlLibrary* loadSdl(std::string&) {
  static constexpr SdlLibrary linked;
  return &linked;
}

#else

namespace {

constexpr const char* kSoname = "libSDL2-2.0.so.0";

struct Loaded {
  SdlLibrary calls;
  std::string failure;  // empty once every call is bound
};

// The library stays loaded for the rest of the process: SDL's threads may outlive an output.
Loaded load() {
  Loaded sdl;
  void* library = openLateLibrary(kSoname, sdl.failure);
  if (library == nullptr) return sdl;
  SdlLibrary& calls = sdl.calls;
  const bool bound = true EXEMUSIC_SDL_CALLS(EXEMUSIC_BIND_LATE_CALL);
  if (!bound) sdl.failure = std::string(kSoname) + " lacks a call the player makes";
  return sdl;
}

}  // namespace

const SdlLibrary* loadSdl(std::string& reason) {
  static const Loaded sdl = load();
  if (!sdl.failure.empty()) {
    reason = sdl.failure;
    return nullptr;
  }
  return &sdl.calls;
}

#endif

}  // namespace exemusic::driver
