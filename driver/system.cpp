// Processor check, console output and sleeping on Linux. This file is compiled without
// SSE4.1 and calls nothing but the C library, so the check runs on any x86-64 processor.
#include "driver/system.h"

#include <cpuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace exemusic::driver {

namespace {

// Writes everything, however the kernel splits it; failures are ignored as the console's
// are (there is nobody left to tell).
void writeAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

bool sameFile(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

// CPUID leaf 1, bit 19 of ECX. Asked directly rather than through the compiler's feature
// table, whose initialiser would add some 4 KiB to every player.
bool CpuidProcessor::hasSse41() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSE4_1) != 0;
}

void StdConsole::write(const char* text, std::size_t length) {
  writeAll(out_, text, length);
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') {
      openLength_ = 0;
      continue;
    }
    if (openLength_ < kOpenLineBytes) openLine_[openLength_] = text[i];
    ++openLength_;
  }
}

void StdConsole::error(const std::string& line) {
  std::string before;
  std::string after;
  if (openLength_ != 0 && sameFile(out_, err_)) {
    if (openLength_ > kOpenLineBytes) {
      before = "\n";
      openLength_ = 0;
    } else {
      before = ::isatty(out_) != 0 ? "\r" + std::string(openLength_, ' ') + "\r" : "\n";
      after.assign(openLine_, openLength_);
    }
  }
  std::string text = line + "\n";
  writeAll(out_, before.data(), before.size());
  writeAll(err_, text.data(), text.size());
  writeAll(out_, after.data(), after.size());
}

void SystemClock::sleepMs(std::uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace exemusic::driver
