#include "player/title_text.h"

namespace qv {

namespace {
// Code page 936: 0x81..0xFE lead a two-byte character; a lead byte at the very end stands alone.
std::size_t CharLength(const Text& text, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  return (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) ? 2 : 1;
}
}  // namespace

Text TextAfterLast(const Text& text, const Text& separator) {
  if (separator.empty()) return text;
  std::size_t found = Text::npos;
  for (std::size_t i = 0; i < text.size(); i += CharLength(text, i)) {
    if (text.compare(i, separator.size(), separator) == 0) found = i;
  }
  if (found == Text::npos) return text;
  return text.substr(found + separator.size());
}

Text TitleOfPath(const Text& pathOrAddress) {
  // After the last backslash, then after the last slash of what is left: the later one wins.
  return TextAfterLast(TextAfterLast(pathOrAddress, "\\"), "/");
}

Text TagTitle(const Text& artistTabTitle) {
  auto trim = [](Text t) {
    size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
    return a == Text::npos ? Text() : t.substr(a, b - a + 1);
  };
  size_t tab = artistTabTitle.find('\t');
  Text artist = trim(tab == Text::npos ? Text() : artistTabTitle.substr(0, tab));
  Text title = trim(tab == Text::npos ? artistTabTitle : artistTabTitle.substr(tab + 1));
  if (title.empty()) return Text();
  return artist.empty() ? title : artist + " \xa8\x43 " + title;  // U+2013 EN DASH in GBK
}

Text TextHeadBytes(const Text& text, std::size_t maxBytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t next = end + CharLength(text, end);
    if (next > maxBytes) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace qv
