// Terminal key reading: non-canonical mode, polled reads, the mode restored on every way out.
#include "driver/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace exemusic::driver {

namespace {

constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the signal handler restores; set while a terminal's mode is changed.
volatile sig_atomic_t gRestoreFd = -1;
termios gRestoreMode;
struct sigaction gPreviousActions[sizeof kRestoredSignals / sizeof kRestoredSignals[0]];

void restoreAndDie(int signal) {
  int fd = gRestoreFd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gRestoreMode);
  // The handler was installed with SA_RESETHAND: raising again takes the default action.
  ::raise(signal);
}

}  // namespace

bool holdsEscape(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0x1b) continue;
    if (i + 1 == count || (bytes[i + 1] != '[' && bytes[i + 1] != 'O')) return true;
  }
  return false;
}

TerminalKeys::~TerminalKeys() {
  restore();
}

void TerminalKeys::start() {
  if (modeChanged_ || !::isatty(fd_) || ::tcgetattr(fd_, &saved_) != 0) return;
  gRestoreMode = saved_;
  gRestoreFd = fd_;
  struct sigaction action {};
  action.sa_handler = restoreAndDie;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
    ::sigaction(kRestoredSignals[i], &action, &gPreviousActions[i]);
  }
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  modeChanged_ = true;
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
    restore();
    return;
  }
  polling_ = true;
}

void TerminalKeys::restore() {
  polling_ = false;
  if (!modeChanged_) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  gRestoreFd = -1;
  for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
    ::sigaction(kRestoredSignals[i], &gPreviousActions[i], nullptr);
  }
  modeChanged_ = false;
}

bool TerminalKeys::escapePressed() {
  bool escape = false;
  while (polling_) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((p.revents & (POLLNVAL | POLLERR)) != 0) {
      polling_ = false;  // no more keys, but no reason to quit either
      break;
    }
    unsigned char bytes[64];
    ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of input (a hung-up terminal): stop polling.
      if (n == 0 || errno != EAGAIN) polling_ = false;
      break;
    }
    escape = escape || holdsEscape(bytes, static_cast<std::size_t>(n)) ||
             std::any_of(bytes, bytes + n, [&](unsigned char b) {
               return b != 0 && std::strchr(alsoStops_, b) != nullptr;
             });
  }
  return escape;
}

}  // namespace exemusic::driver
