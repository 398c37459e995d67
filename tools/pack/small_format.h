/* The small program's layout, shared by exemusic-pack (C++) and the launcher (C). A small program
 * is the launcher's ELF image, then the player compressed, then the song (with the footer that a
 * packed player reads) compressed, both as .xz streams, then a 28-byte footer: the two streams'
 * byte counts, their unpacked byte counts, the CRC-32 of both streams together (as zlib and
 * liblzma compute it), and the mark "EXMSMAL1"; numbers are 32-bit little-endian. */
#ifndef EXEMUSIC_TOOLS_PACK_SMALL_FORMAT_H
#define EXEMUSIC_TOOLS_PACK_SMALL_FORMAT_H

#define EXEMUSIC_SMALL_FOOTER_BYTES 28
#define EXEMUSIC_SMALL_MARK "EXMSMAL1"
#define EXEMUSIC_SMALL_MARK_BYTES 8

/* Field offsets inside the footer. */
#define EXEMUSIC_SMALL_PLAYER_XZ 0
#define EXEMUSIC_SMALL_SONG_XZ 4
#define EXEMUSIC_SMALL_PLAYER_BYTES 8
#define EXEMUSIC_SMALL_SONG_BYTES 12
#define EXEMUSIC_SMALL_CRC 16
#define EXEMUSIC_SMALL_MARK_AT 20

#endif
