/* The small program's launcher: checks the compressed player and song that follow it in its own
 * file, unpacks them into an anonymous memory file and runs that in its place. Nothing is
 * written to any folder, so it works where /tmp is read-only or mounted noexec. The player finds
 * its own name in the memory file's name, and its song right after its image, as in any packed
 * program. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <lzma.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tools/pack/small_format.h"

extern char** environ;

/* This program's file as it is named now, for messages and for the player's output file. Every
 * byte of the launcher counts, so it calls few library functions: each costs its name, symbol,
 * relocation and table slot. */
static char path[4096];
static const char* self = path;

static void fail(const char* fault) {
  dprintf(2, "%s: %s\n", self, fault);
  exit(1);
}

static uint32_t read32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Its own file, mapped whole. */
static const uint8_t* mapSelf(size_t* size) {
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  off_t end = fd < 0 ? -1 : lseek(fd, 0, SEEK_END);
  void* bytes = end <= 0 ? MAP_FAILED : mmap(NULL, (size_t)end, PROT_READ, MAP_PRIVATE, fd, 0);
  if (bytes == MAP_FAILED) fail("cannot read its own file through /proc/self/exe");
  *size = (size_t)end;
  return bytes;
}

/* Unpacks one whole part into exactly `size` bytes at `out`. */
static void unpack(const uint8_t* in, size_t inSize, uint8_t* out, size_t size, int code,
                   const char* what) {
  lzma_options_lzma options = {.dict_size = EXEMUSIC_SMALL_DICTIONARY};
  lzma_filter filters[] = {
      {LZMA_FILTER_X86, NULL}, {LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, NULL}};
  size_t inPos = 0;
  size_t outPos = 0;
  lzma_ret r = lzma_raw_buffer_decode(code ? filters : filters + 1, NULL, in, &inPos, inSize, out,
                                      &outPos, size);
  if (r != LZMA_OK || inPos != inSize || outPos != size) fail(what);
}

int main(int argc, char** argv) {
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) self = argc > 0 ? argv[0] : "exemusic";

  size_t size = 0;
  const uint8_t* file = mapSelf(&size);
  if (size < EXEMUSIC_SMALL_FOOTER_BYTES) fail("cut short: its end mark EXMSMAL1 is missing");
  const uint8_t* footer = file + size - EXEMUSIC_SMALL_FOOTER_BYTES;
  for (int i = 0; i < EXEMUSIC_SMALL_MARK_BYTES; ++i) {
    if (footer[EXEMUSIC_SMALL_MARK_AT + i] != EXEMUSIC_SMALL_MARK[i]) {
      fail("damaged or cut short: its end mark EXMSMAL1 is missing");
    }
  }
  const uint64_t playerPacked = read32(footer + EXEMUSIC_SMALL_PLAYER_PACKED);
  const uint64_t songPacked = read32(footer + EXEMUSIC_SMALL_SONG_PACKED);
  const uint32_t playerBytes = read32(footer + EXEMUSIC_SMALL_PLAYER_BYTES);
  const uint32_t songBytes = read32(footer + EXEMUSIC_SMALL_SONG_BYTES);
  if (playerPacked + songPacked > size - EXEMUSIC_SMALL_FOOTER_BYTES || playerBytes == 0 ||
      songBytes == 0) {
    fail("damaged or cut short: its footer announces more than the file holds");
  }
  const uint8_t* payload = footer - songPacked - playerPacked;
  if (lzma_crc32(payload, (size_t)(playerPacked + songPacked), 0) !=
      read32(footer + EXEMUSIC_SMALL_CRC)) {
    fail("damaged: the compressed player and song fail their checksum");
  }

  /* Named after this program: the player takes its name, and so its output file's, from it.
   * Memory file names hold 249 bytes: a longer path gives its last part (cut to 249 bytes). */
  const char* name = self;
  size_t nameLength = 0;
  while (self[nameLength] != '\0') ++nameLength;
  for (const char* c = self; nameLength > 249 && *c != '\0'; ++c) {
    if (*c == '/') name = c + 1;
  }
  char shortName[250] = {0};
  for (int i = 0; i < 249 && name[i] != '\0'; ++i) shortName[i] = name[i];
  int memory = memfd_create(shortName, MFD_CLOEXEC);
  const size_t total = (size_t)playerBytes + songBytes;
  if (memory < 0 || ftruncate(memory, (off_t)total) != 0) fail("cannot make a memory file");
  uint8_t* image = mmap(NULL, total, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  if (image == MAP_FAILED) fail("cannot map its memory file");
  unpack(payload, playerPacked, image, playerBytes, 1,
         "damaged: the compressed player does not unpack");
  unpack(payload + playerPacked, songPacked, image + playerBytes, songBytes, 0,
         "damaged: the compressed song does not unpack");
  munmap(image, total);

  fexecve(memory, argv, environ);
  fail("cannot run the unpacked player from memory (is executing memory files forbidden?)");
  return 1;
}
