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
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/pack/small_format.h"

extern char** environ;

/* This program's file as it is named now, for messages and for the player's output file. */
static char self[4096];

static void fail(const char* fault) {
  fprintf(stderr, "%s: %s\n", self, fault);
  exit(1);
}

static uint32_t read32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint8_t* readSelf(size_t* size) {
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) fail("cannot read its own file through /proc/self/exe");
  *size = (size_t)st.st_size;
  uint8_t* bytes = malloc(*size + 1);
  size_t done = 0;
  while (bytes != NULL && done < *size) {
    ssize_t n = read(fd, bytes + done, *size - done);
    if (n <= 0) fail("cannot read its own file through /proc/self/exe");
    done += (size_t)n;
  }
  if (bytes == NULL) fail("out of memory");
  close(fd);
  return bytes;
}

/* Unpacks one whole .xz stream into exactly `size` bytes at `out`. */
static void unpack(const uint8_t* in, size_t inSize, uint8_t* out, size_t size, const char* what) {
  uint64_t memoryLimit = UINT64_MAX;
  size_t inPos = 0;
  size_t outPos = 0;
  lzma_ret r =
      lzma_stream_buffer_decode(&memoryLimit, 0, NULL, in, &inPos, inSize, out, &outPos, size);
  if (r != LZMA_OK || inPos != inSize || outPos != size) fail(what);
}

int main(int argc, char** argv) {
  (void)argc;
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  if (n <= 0) strcpy(self, argv[0] != NULL ? argv[0] : "exemusic");

  size_t size = 0;
  uint8_t* file = readSelf(&size);
  if (size < EXEMUSIC_SMALL_FOOTER_BYTES) fail("cut short: its end mark EXMSMAL1 is missing");
  const uint8_t* footer = file + size - EXEMUSIC_SMALL_FOOTER_BYTES;
  if (memcmp(footer + EXEMUSIC_SMALL_MARK_AT, EXEMUSIC_SMALL_MARK, EXEMUSIC_SMALL_MARK_BYTES) !=
      0) {
    fail("damaged or cut short: its end mark EXMSMAL1 is missing");
  }
  const uint64_t playerXz = read32(footer + EXEMUSIC_SMALL_PLAYER_XZ);
  const uint64_t songXz = read32(footer + EXEMUSIC_SMALL_SONG_XZ);
  const uint32_t playerBytes = read32(footer + EXEMUSIC_SMALL_PLAYER_BYTES);
  const uint32_t songBytes = read32(footer + EXEMUSIC_SMALL_SONG_BYTES);
  if (playerXz + songXz > size - EXEMUSIC_SMALL_FOOTER_BYTES) {
    fail("damaged or cut short: its footer announces more than the file holds");
  }
  const uint8_t* payload = footer - songXz - playerXz;
  if (lzma_crc32(payload, (size_t)(playerXz + songXz), 0) != read32(footer + EXEMUSIC_SMALL_CRC)) {
    fail("damaged: the compressed player and song fail their checksum");
  }

  /* Named after this program: the player takes its name, and so its output file's, from it.
   * Memory file names hold 249 bytes: a longer path gives its last part alone. */
  char name[250];
  const char* slash = strrchr(self, '/');
  const char* shown = strlen(self) < sizeof name || slash == NULL ? self : slash + 1;
  strncpy(name, shown, sizeof name - 1);
  name[sizeof name - 1] = '\0';
  int memory = memfd_create(name, MFD_CLOEXEC);
  const size_t total = (size_t)playerBytes + songBytes;
  if (memory < 0 || ftruncate(memory, (off_t)total) != 0) fail("cannot make a memory file");
  uint8_t* image = mmap(NULL, total, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  if (image == MAP_FAILED) fail("cannot map its memory file");
  unpack(payload, playerXz, image, playerBytes, "damaged: the compressed player does not unpack");
  unpack(payload + playerXz, songXz, image + playerBytes, songBytes,
         "damaged: the compressed song does not unpack");
  munmap(image, total);
  free(file);

  fexecve(memory, argv, environ);
  fail("cannot run the unpacked player from memory (is executing memory files forbidden?)");
  return 1;
}
