// The services the song targets hand the engine: real GSM decoding, a bank of three short
// waves, and speech as a fixed short sound, so no speech process starts.
#pragma once

#include <memory>

#include "engine/services.h"

namespace exemusic::fuzz {

std::unique_ptr<EngineServices> makeFuzzServices();

}  // namespace exemusic::fuzz
