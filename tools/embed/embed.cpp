// Build step: turns the generated song file and its title/author lines into a C++ source.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: exemusic-embed SONG_FILE INFO_FILE OUTPUT_CPP\n");
    return 2;
  }
  std::ifstream song(argv[1], std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(song)), {});
  std::ifstream info(argv[2]);
  std::string title, author;
  std::getline(info, title);
  std::getline(info, author);
  if (!song || bytes.empty() || title.empty()) {
    std::fprintf(stderr, "exemusic-embed: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  std::ostringstream out;
  out << "// Generated from the song's source; do not edit.\n"
      << "#include \"song/embedded_song.h\"\n\nnamespace exemusic {\nnamespace {\n"
      << "alignas(16) const std::uint8_t kSong[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 24 == 0 ? "\n" : "") << static_cast<int>(bytes[i]) << ',';
  }
  out << "\n};\n}  // namespace\n\n"
      << "std::span<const std::uint8_t> embeddedSongFile() { return {kSong, sizeof kSong}; }\n"
      << "const char* embeddedSongTitle() { return " << quoted(title) << "; }\n"
      << "const char* embeddedSongAuthor() { return " << quoted(author) << "; }\n"
      << "}  // namespace exemusic\n";
  std::ofstream file(argv[3]);
  file << out.str();
  if (!file) {
    std::fprintf(stderr, "exemusic-embed: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
