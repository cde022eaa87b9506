// Subtitle files beside a media file with the same base name ("film.srt", "film.chs.srt",
// "film.zh.ass", "film.en.vtt", "film.sup", "film.idx" with its "film.sub"), in the order one is chosen:
// the preferred languages first, then files without a language, then the rest. Portable.
#pragma once
#include <string>
#include <vector>

namespace aplayer {

struct ExternalSubtitle {
  std::string name;      // as listed
  std::string language;  // the tag between the base name and the extension ("" none), lower case
};

// `mediaName`: the media's file name without folder; `names`: the files in its folder;
// `languages`: the preferred ones, comma-separated ("zh,chi,zho,en"). Names compare without
// regard to ASCII case, as Windows does.
std::vector<ExternalSubtitle> MatchExternalSubtitles(const std::string& mediaName,
                                                     const std::vector<std::string>& names,
                                                     const std::string& languages);

}  // namespace aplayer
