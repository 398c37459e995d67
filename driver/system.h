// The machine's side of the player's small interfaces: the processor check, standard output
// and error, and sleeping. Built without SSE4.1, as they run before the check or around it.
#pragma once

#include "driver/player.h"

namespace exemusic::driver {

class CpuidProcessor : public Processor {
 public:
  bool hasSse41() override;
};

class StdConsole : public Console {
 public:
  using Console::write;
  void write(const char* text, std::size_t length) override;
  void error(const std::string& line) override;
};

class SystemClock : public Clock {
 public:
  void sleepMs(std::uint32_t ms) override;
};

}  // namespace exemusic::driver
