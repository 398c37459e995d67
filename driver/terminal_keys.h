// The Escape key, read from the terminal on standard input without blocking.
#pragma once

#include <termios.h>

#include "driver/player.h"

namespace exemusic::driver {

// While the descriptor is a terminal, start() switches it to non-canonical, no-echo mode
// (signals stay on) and the previous mode comes back at destruction and on SIGINT, SIGTERM,
// SIGHUP and SIGQUIT. Without a terminal there is no key and nothing is read.
class TerminalKeys : public Keys {
 public:
  // alsoStops: keys that count as Escape too ("q").
  explicit TerminalKeys(int fd = 0, const char* alsoStops = "") : fd_(fd), alsoStops_(alsoStops) {}
  ~TerminalKeys() override;
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  void start() override;
  bool escapePressed() override;

 private:
  void restore();
  int fd_;
  const char* alsoStops_;
  bool modeChanged_ = false;
  bool polling_ = false;
  termios saved_{};
};

// True when a chunk of bytes read at once holds an Escape key press: an escape byte that
// does not begin a key's escape sequence (ESC [ or ESC O, as arrows and function keys send).
bool holdsEscape(const unsigned char* bytes, std::size_t count);

}  // namespace exemusic::driver
