// The Escape key on a real pseudo-terminal: the mode while reading, the mode afterwards, what
// counts as Escape, and input that ends.
#include "driver/terminal_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace exemusic::driver {
namespace {

// Tests type through `master` while the keys object reads `slave`. The slave stays open here too,
// so its mode can still be read after the keys object is gone.
class Pty {
 public:
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  void type(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::usleep(20000);  // the line discipline hands the bytes over asynchronously
  }
  termios mode() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
  int master = -1;
  int slave = -1;
};

TEST(TerminalKeysTest, ReadsKeysInNonCanonicalNoEchoModeAndRestoresIt) {
  Pty pty;
  termios before = pty.mode();
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  {
    // The inner scope destroys the keys object before `after` is read, since its end is what has
    // to put the mode back.
    TerminalKeys keys(pty.slave);
    keys.start();
    termios during = pty.mode();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C must still interrupt";
    // With VMIN and VTIME both zero a read returns at once with whatever is there, so asking for
    // Escape can't hold up the caller.
    EXPECT_EQ(during.c_cc[VMIN], 0);
    EXPECT_EQ(during.c_cc[VTIME], 0);

    EXPECT_FALSE(keys.escapePressed()) << "nothing typed";
    pty.type("a");
    EXPECT_FALSE(keys.escapePressed());
    pty.type("\x1b[A");  // an arrow key
    EXPECT_FALSE(keys.escapePressed());
    pty.type("\x1b");
    EXPECT_TRUE(keys.escapePressed());
    EXPECT_FALSE(keys.escapePressed()) << "a press counts once";
    // Both bytes arrive together, so the whole batch has to be searched and not just its first
    // byte.
    pty.type("q\x1b");
    EXPECT_TRUE(keys.escapePressed());
  }
  termios after = pty.mode();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

// The player stops on Escape alone; the renderer's live preview on q as well.
TEST(TerminalKeysTest, KeysThatAlsoStop) {
  Pty pty;
  {
    TerminalKeys player(pty.slave);
    player.start();
    pty.type("q");
    EXPECT_FALSE(player.escapePressed());
  }
  TerminalKeys preview(pty.slave, "qQ");
  preview.start();
  pty.type("a");
  EXPECT_FALSE(preview.escapePressed());
  pty.type("q");
  EXPECT_TRUE(preview.escapePressed());
  pty.type("xQ");
  EXPECT_TRUE(preview.escapePressed());
  pty.type("\x1b");
  EXPECT_TRUE(preview.escapePressed());
}

TEST(TerminalKeysTest, InputThatEndsMeansNoKeysAndNoQuitting) {
  Pty pty;
  TerminalKeys keys(pty.slave);
  keys.start();
  ::close(pty.master);
  // Keeps Pty's destructor from closing the same descriptor number a second time.
  pty.master = -1;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(keys.escapePressed());
}

TEST(TerminalKeysTest, WithoutATerminalNothingIsRead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The Escape is in the pipe before the keys object exists, so any read by that object would take
  // it.
  ASSERT_EQ(::write(fds[1], "\x1b", 1), 1);
  {
    TerminalKeys keys(fds[0]);
    keys.start();
    EXPECT_FALSE(keys.escapePressed());
  }
  char byte = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), 1) << "the byte is still there";
  EXPECT_EQ(byte, '\x1b');
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(TerminalKeysTest, EscapeIsALoneEscapeByteNotAKeySequence) {
  struct Case {
    const char* bytes;
    bool escape;
  };
  // Arrow keys send an Escape byte too, so what follows it decides: `[` or `O` begins a key
  // sequence, while `x`, another Escape or the end of the input does not. In `\x1b[B\x1b` the
  // first Escape belongs to a sequence and the last one stands alone.
  const Case cases[] = {
      {"\x1b", true},       {"\x1b[A", false},    {"\x1bOP", false}, {"ab\x1b", true},
      {"\x1b\x1b", true},   {"\x1bx", true},      {"", false},       {"[A", false},
      {"\x1b[B\x1b", true}, {"\x1b[1;5C", false},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    EXPECT_EQ(holdsEscape(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
              c.escape)
        << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace exemusic::driver
