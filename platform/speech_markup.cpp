// Speech markup translation. The input is treated as data: it is tokenized here, and only
// elements this file writes itself reach the synthesizer, always balanced and with escaped
// text, so no input can ask the synthesizer for files, audio or anything else.
#include "platform/speech_markup.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace exemusic {
namespace {

// Elements nest at most this deep in the output; deeper ones are dropped like unknown ones.
constexpr std::size_t kMaxDepth = 16;
constexpr std::uint32_t kLongestSilenceMs = 60000;

// Code points of the bytes 0x80..0x9F in Windows-1252; 0 where the code page has none.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t fromCp1252(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
  return byte;
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Text as XML character data: '&', '<' and '>' escaped (quotes need not be in content), characters
// XML cannot carry (control characters, surrogates, non-characters, unassigned code page bytes) as
// spaces.
void appendText(std::string& out, char32_t c) {
  bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c < 0xA0);
  if (c == 0 || control || (c >= 0xD800 && c < 0xE000) || c == 0xFFFE || c == 0xFFFF ||
      c > 0x10FFFF) {
    c = ' ';
  }
  switch (c) {
    case '&':
      out += "&amp;";
      return;
    case '<':
      out += "&lt;";
      return;
    case '>':
      out += "&gt;";
      return;
    default:
      break;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool parseNumber(std::string_view digits, int base, std::uint32_t limit, std::uint32_t& value) {
  if (digits.empty() || digits.size() > 8) return false;
  value = 0;
  for (char c : digits) {
    int d;
    char l = asciiLower(c);
    if (l >= '0' && l <= '9') {
      d = l - '0';
    } else if (base == 16 && l >= 'a' && l <= 'f') {
      d = l - 'a' + 10;
    } else {
      return false;
    }
    value = value * base + d;
  }
  return value <= limit;
}

struct Tag {
  std::string name;  // lower case
  bool closing = false;
  bool selfClosing = false;
  std::vector<std::pair<std::string, std::string>> attributes;  // names lower case

  std::string_view attribute(std::string_view attributeName) const {
    for (const auto& [n, v] : attributes) {
      if (n == attributeName) return v;
    }
    return {};
  }
};

class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  std::string run() {
    while (at_ < in_.size()) {
      char c = in_[at_];
      if (c == '<') {
        markup();
      } else if (c == '&') {
        entity();
      } else {
        appendText(body_, fromCp1252(static_cast<unsigned char>(c)));
        ++at_;
      }
    }
    closeDownTo(0);
    return "<speak xml:lang=\"en-us\">" + body_ + "</speak>";
  }

 private:
  bool startsWith(std::string_view prefix) const {
    return in_.substr(at_, prefix.size()) == prefix;
  }

  // Skips to just past `end`, or to the end of the text when it never comes.
  void skipPast(std::string_view end) {
    std::size_t found = in_.find(end, at_);
    at_ = found == std::string_view::npos ? in_.size() : found + end.size();
  }

  void markup() {
    if (startsWith("<!--")) {
      at_ += 4;
      skipPast("-->");
      return;
    }
    if (startsWith("<?")) {
      at_ += 2;
      skipPast("?>");
      return;
    }
    if (startsWith("<!")) {  // a declaration, with a bracketed internal part maybe
      int depth = 0;
      for (at_ += 2; at_ < in_.size(); ++at_) {
        char c = in_[at_];
        if (c == '[') ++depth;
        if (c == ']' && depth > 0) --depth;
        if (c == '>' && depth == 0) break;
      }
      if (at_ < in_.size()) ++at_;
      return;
    }
    Tag tag;
    std::size_t i = at_ + 1;
    if (i < in_.size() && in_[i] == '/') {
      tag.closing = true;
      ++i;
    }
    if (i >= in_.size() || !isNameStart(in_[i])) {  // a lone '<' is text
      appendText(body_, '<');
      ++at_;
      return;
    }
    while (i < in_.size() && isNameChar(in_[i])) tag.name += asciiLower(in_[i++]);
    for (;;) {
      while (i < in_.size() && isSpace(in_[i])) ++i;
      if (i >= in_.size()) {  // an unterminated tag ends the text
        at_ = in_.size();
        return;
      }
      if (in_[i] == '>') {
        ++i;
        break;
      }
      if (in_[i] == '/' && i + 1 < in_.size() && in_[i + 1] == '>') {
        tag.selfClosing = true;
        i += 2;
        break;
      }
      if (!isNameChar(in_[i])) {
        ++i;
        continue;
      }
      std::string name;
      while (i < in_.size() && isNameChar(in_[i])) name += asciiLower(in_[i++]);
      while (i < in_.size() && isSpace(in_[i])) ++i;
      std::string value;
      if (i < in_.size() && in_[i] == '=') {
        ++i;
        while (i < in_.size() && isSpace(in_[i])) ++i;
        if (i < in_.size() && (in_[i] == '"' || in_[i] == '\'')) {
          char quote = in_[i++];
          std::size_t close = in_.find(quote, i);
          if (close == std::string_view::npos) {
            at_ = in_.size();
            return;
          }
          value = in_.substr(i, close - i);
          i = close + 1;
        } else {
          while (i < in_.size() && !isSpace(in_[i]) && in_[i] != '>') value += in_[i++];
        }
      }
      tag.attributes.emplace_back(std::move(name), std::move(value));
    }
    at_ = i;
    apply(tag);
  }

  void apply(const Tag& tag) {
    std::string key = tag.name == "emphasis" ? "emph" : tag.name;
    if (tag.closing) {
      for (std::size_t d = open_.size(); d-- > 0;) {
        if (open_[d].first == key) {
          closeDownTo(d);
          break;
        }
      }
      return;
    }
    if (key == "silence") {
      std::uint32_t ms;
      if (parseNumber(tag.attribute("msec"), 10, kLongestSilenceMs, ms)) {
        body_ += "<break time=\"" + std::to_string(ms) + "ms\"/>";
      }
      return;
    }
    if (tag.selfClosing || (key != "lang" && key != "emph")) return;
    std::string startTag;
    const char* element = nullptr;
    if (written_ < kMaxDepth && key == "emph") {
      startTag = "<emphasis>";
      element = "emphasis";
    } else if (written_ < kMaxDepth) {
      std::string_view id = tag.attribute("langid");
      std::string language = languageForLangId(id.substr(0, id.find(';')));
      if (!language.empty()) {
        startTag = "<voice xml:lang=\"" + language + "\">";
        element = "voice";
      }
    }
    // An element dropped (too deep, or a language without a voice) still takes its place among
    // the open ones: its end tag must close it, not the element around it.
    open_.emplace_back(key, element);
    if (element == nullptr) return;
    body_ += startTag;
    ++written_;
  }

  void closeDownTo(std::size_t depth) {
    while (open_.size() > depth) {
      if (open_.back().second != nullptr) {
        body_ += std::string("</") + open_.back().second + ">";
        --written_;
      }
      open_.pop_back();
    }
  }

  void entity() {
    std::size_t semi = in_.find(';', at_);
    if (semi != std::string_view::npos && semi - at_ <= 10) {
      std::string_view name = in_.substr(at_ + 1, semi - at_ - 1);
      char32_t c = 0;
      std::uint32_t code;
      if (name == "amp") {
        c = '&';
      } else if (name == "lt") {
        c = '<';
      } else if (name == "gt") {
        c = '>';
      } else if (name == "quot") {
        c = '"';
      } else if (name == "apos") {
        c = '\'';
      } else if (name.size() > 2 && (name[1] == 'x' || name[1] == 'X') && name[0] == '#' &&
                 parseNumber(name.substr(2), 16, 0x10FFFF, code)) {
        c = code == 0 ? ' ' : code;
      } else if (name.size() > 1 && name[0] == '#' &&
                 parseNumber(name.substr(1), 10, 0x10FFFF, code)) {
        c = code == 0 ? ' ' : code;
      }
      if (c != 0) {
        appendText(body_, c);
        at_ = semi + 1;
        return;
      }
    }
    appendText(body_, '&');  // not a reference: a plain ampersand
    ++at_;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::string body_;
  // Source element and output element (null: dropped, nothing written).
  std::vector<std::pair<std::string, const char*>> open_;
  std::size_t written_ = 0;  // the open elements that were written
};

}  // namespace

std::string speechMarkupToSsml(std::string_view text) {
  return Translator(text).run();
}

std::string languageForLangId(std::string_view hexId) {
  if (hexId.size() > 2 && hexId[0] == '0' && (hexId[1] == 'x' || hexId[1] == 'X')) {
    hexId.remove_prefix(2);
  }
  std::uint32_t id;
  if (!parseNumber(hexId, 16, 0xFFFF, id)) return {};
  switch (id) {
    case 0x409:
      return "en-us";
    case 0x809:
      return "en-gb";
    case 0x416:
      return "pt-br";
    case 0x80A:
      return "es-419";
    default:
      break;
  }
  // Otherwise by the primary language (the low ten bits).
  switch (id & 0x3FF) {
    case 0x04:
      return "cmn";
    case 0x05:
      return "cs";
    case 0x06:
      return "da";
    case 0x07:
      return "de";
    case 0x08:
      return "el";
    case 0x09:
      return "en";
    case 0x0A:
      return "es";
    case 0x0B:
      return "fi";
    case 0x0C:
      return "fr";
    case 0x0E:
      return "hu";
    case 0x10:
      return "it";
    case 0x11:
      return "ja";
    case 0x12:
      return "ko";
    case 0x13:
      return "nl";
    case 0x14:
      return "nb";
    case 0x15:
      return "pl";
    case 0x16:
      return "pt";
    case 0x19:
      return "ru";
    case 0x1D:
      return "sv";
    case 0x1F:
      return "tr";
    default:
      return {};
  }
}

}  // namespace exemusic
