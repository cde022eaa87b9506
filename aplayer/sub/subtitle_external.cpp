#include "aplayer/sub/subtitle_external.h"

#include "aplayer/demux/tracks.h"

#include <algorithm>
#include <cctype>

namespace aplayer {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<ExternalSubtitle> MatchExternalSubtitles(const std::string& mediaName, const std::vector<std::string>& names,
                                                     const std::string& languages) {
  std::string media = Lower(mediaName);
  size_t dot = media.rfind('.');
  std::string base = dot == std::string::npos ? media : media.substr(0, dot);
  std::vector<std::string> lowered;
  for (const std::string& n : names) lowered.push_back(Lower(n));
  std::vector<std::string> preferred;
  for (size_t at = 0; at <= languages.size();) {
    size_t comma = languages.find(',', at);
    if (comma == std::string::npos) comma = languages.size();
    std::string tag = languages.substr(at, comma - at);
    tag.erase(std::remove(tag.begin(), tag.end(), ' '), tag.end());
    if (!tag.empty()) preferred.push_back(CanonicalLanguage(tag));
    at = comma + 1;
  }
  struct Ranked {
    ExternalSubtitle file;
    size_t rank;
  };
  std::vector<Ranked> found;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = lowered[i];
    if (n.size() <= base.size() + 1 || n.compare(0, base.size(), base) != 0 || n[base.size()] != '.') continue;
    size_t ext = n.rfind('.');
    std::string extension = n.substr(ext + 1);
    if (extension == "idx") {
      // A VobSub index needs its picture data beside it.
      std::string sub = n.substr(0, ext) + ".sub";
      if (std::find(lowered.begin(), lowered.end(), sub) == lowered.end()) continue;
    } else if (extension != "srt" && extension != "ass" && extension != "ssa" && extension != "vtt" && extension != "sup") {
      continue;
    }
    ExternalSubtitle file;
    file.name = names[i];
    if (ext > base.size()) {
      std::string tag = n.substr(base.size() + 1, ext - base.size() - 1);
      size_t inner = tag.rfind('.');  // "film.forced.zh.srt": the last part is the language
      file.language = inner == std::string::npos ? tag : tag.substr(inner + 1);
    }
    std::string canonical = CanonicalLanguage(file.language);
    size_t rank = preferred.size() + (file.language.empty() ? 0 : 1);
    for (size_t p = 0; p < preferred.size(); ++p)
      if (!file.language.empty() && canonical == preferred[p]) {
        rank = p;
        break;
      }
    found.push_back({file, rank});
  }
  std::stable_sort(found.begin(), found.end(), [](const Ranked& a, const Ranked& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.file.name < b.file.name;
  });
  std::vector<ExternalSubtitle> out;
  for (Ranked& r : found) out.push_back(std::move(r.file));
  return out;
}

}  // namespace aplayer
