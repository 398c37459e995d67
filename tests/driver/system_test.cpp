// The console on real descriptors: a notice written while the progress line is open gets a line
// of its own where both streams show together, and leaves standard output alone elsewhere.
#include "driver/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace exemusic::driver {
namespace {

// Reads fd until the expected bytes have come, or nothing has for seconds (a terminal hands
// bytes over asynchronously), then takes whatever else is there and compares.
void expectRead(int fd, const std::string& expected) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int wait = got.size() < expected.size() ? 5000 : 0;
    if (::poll(&p, 1, wait) <= 0 || (p.revents & POLLIN) == 0) break;
    char chunk[512];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, expected);
}

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

struct Terminal {
  Terminal() {
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // No output processing: the bytes arrive as written ("\n", not "\r\n").
    termios mode{};
    ::tcgetattr(slave, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &mode);
  }
  ~Terminal() {
    ::close(master);
    ::close(slave);
  }
  int master = -1;
  int slave = -1;
};

// The player's texts around two notices: one while the banner's lines are complete, one while
// the progress line is open.
void writeAround(StdConsole& console) {
  console.write("Banner\n");
  console.error("first notice");
  console.write("PlayPos: ");
  console.write("#", 1);
  console.error("second notice");
  console.write("#", 1);
  console.write("\n", 1);
}

TEST(StdConsole, ANoticeInsideTheOpenLineGetsALineOfItsOwnWhereBothStreamsShow) {
  const std::string blank = "\r" + std::string(10, ' ') + "\r";
  {
    SCOPED_TRACE("one terminal: the open line is blanked and written again below the notice");
    Terminal terminal;
    StdConsole console(terminal.slave, terminal.slave);
    writeAround(console);
    expectRead(terminal.master,
               "Banner\nfirst notice\nPlayPos: #" + blank + "second notice\nPlayPos: ##\n");
  }
  {
    SCOPED_TRACE("one pipe: the open line is ended and written again below the notice");
    Pipe pipe;
    StdConsole console(pipe.fds[1], pipe.fds[1]);
    writeAround(console);
    expectRead(pipe.fds[0], "Banner\nfirst notice\nPlayPos: #\nsecond notice\nPlayPos: ##\n");
  }
  {
    SCOPED_TRACE("the notices elsewhere: standard output keeps its bytes");
    Terminal terminal;
    Pipe errors;
    StdConsole console(terminal.slave, errors.fds[1]);
    writeAround(console);
    expectRead(terminal.master, "Banner\nPlayPos: ##\n");
    expectRead(errors.fds[0], "first notice\nsecond notice\n");
  }
}

TEST(StdConsole, AnOpenLineTooLongToKeepIsEnded) {
  Terminal terminal;
  StdConsole console(terminal.slave, terminal.slave);
  const std::string longLine(300, '#');
  console.write(longLine);
  console.error("notice");
  console.write("#", 1);
  expectRead(terminal.master, longLine + "\nnotice\n#");
}

}  // namespace
}  // namespace exemusic::driver
