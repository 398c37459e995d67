/* The small program's layout, shared by exemusic-pack (C++) and the launcher (C). A small program
 * is the launcher's ELF image, then the player compressed, then the song (with the footer that a
 * packed player reads) compressed, then a 28-byte footer: the two compressed parts' byte counts,
 * their unpacked byte counts, the CRC-32 of both parts together (as zlib and liblzma compute it),
 * and the mark "EXMSMAL1"; numbers are 32-bit little-endian. Each part is raw LZMA2 (the
 * player's after the x86 branch filter) with the dictionary below, which holds a player or a
 * song of up to 8 MiB whole; the footer's checksum stands for the .xz format's checks. */
#ifndef EXEMUSIC_TOOLS_PACK_SMALL_FORMAT_H
#define EXEMUSIC_TOOLS_PACK_SMALL_FORMAT_H

#define EXEMUSIC_SMALL_FOOTER_BYTES 28
#define EXEMUSIC_SMALL_MARK "EXMSMAL1"
#define EXEMUSIC_SMALL_MARK_BYTES 8
#define EXEMUSIC_SMALL_DICTIONARY (8u << 20)

/* Field offsets inside the footer. */
#define EXEMUSIC_SMALL_PLAYER_PACKED 0
#define EXEMUSIC_SMALL_SONG_PACKED 4
#define EXEMUSIC_SMALL_PLAYER_BYTES 8
#define EXEMUSIC_SMALL_SONG_BYTES 12
#define EXEMUSIC_SMALL_CRC 16
#define EXEMUSIC_SMALL_MARK_AT 20

#endif
