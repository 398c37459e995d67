// The machine's side of the player's small interfaces: the processor check, standard output
// and error, and sleeping. Built without SSE4.1, as they run before the check or around it.
#pragma once

#include "driver/player.h"

namespace exemusic::driver {

class CpuidProcessor : public Processor {
 public:
  bool hasSse41() override;
};

// A notice written while a line of standard output is open (the progress marks) gets a line of
// its own when both streams go to the same place, and the open line is written again below it:
// on a terminal the open line is blanked first, elsewhere it is ended.
class StdConsole : public Console {
 public:
  explicit StdConsole(int out = 1, int err = 2) : out_(out), err_(err) {}
  using Console::write;
  void write(const char* text, std::size_t length) override;
  void error(const std::string& line) override;

 private:
  // Long enough for the progress line; a longer open line is ended, not written again.
  static constexpr std::size_t kOpenLineBytes = 256;
  int out_;
  int err_;
  // What was written since the last line break: its length, and as much of it as fits. A plain
  // array: write() runs before the processor check and keeps to code of this file.
  std::size_t openLength_ = 0;
  char openLine_[kOpenLineBytes];
};

class SystemClock : public Clock {
 public:
  void sleepMs(std::uint32_t ms) override;
};

}  // namespace exemusic::driver
