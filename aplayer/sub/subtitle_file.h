// Subtitle text files as people have them (.srt, .ass, .ssa, .vtt): the encoding detected from
// the bytes (UTF-8 with or without BOM, UTF-16 LE/BE with BOM, GBK, Big5), then one ASS script
// for the renderer and the plain cues for the cue text. Portable: no <windows.h>.
#pragma once
#include <string>

#include "aplayer/sub/srt.h"

namespace aplayer {

enum class TextEncoding { kUtf8, kUtf16Le, kUtf16Be, kGbk, kBig5 };

// Converts to UTF-8. False, with a message for the viewer in *error (UTF-8), when the bytes
// fit none of the encodings (a binary file, a cut multi-byte text).
bool DecodeSubtitleBytes(const std::string& bytes, std::string* utf8, TextEncoding* encoding,
                         std::string* error);

struct SubtitleDocument {
  TextEncoding encoding = TextEncoding::kUtf8;
  bool styled = false;  // an ASS/SSA file with its own styles
  std::string ass;      // the whole script, UTF-8, for the renderer
  SrtFile cues;         // plain UTF-8 text of each event, for the cue id
};

// `name` decides the format by its extension (.ass/.ssa, .vtt, else SubRip); content that
// plainly is another format wins. False with *error when nothing could be read.
bool LoadSubtitleText(const std::string& bytes, const std::string& name, SubtitleDocument* out,
                      std::string* error);

// The script header every non-ASS subtitle is drawn with: one bottom-centred style in a clean
// font with an outline; PlayResY 288, so the size follows the picture's height.
std::string DefaultAssHeader();
// One cue of SubRip/WebVTT text as the Text field of an ASS event: <i>/<b>/<u>/<s> and
// <font color> become override tags, other markup is dropped, lines are joined by \N.
std::string CueTextToAss(const std::string& text);
// The same cue as plain text (markup dropped), for the cue id.
std::string CueTextPlain(const std::string& text);
// "Dialogue:" line of an ASS script → the spoken text, "" when it is not one.
std::string AssEventPlainText(const std::string& text);

// Platform conversion of a double-byte Chinese code page (936 GBK, 950 Big5) to UTF-8;
// false when a byte sequence is not valid in it. subtitle_charset_*.cpp.
bool CodePageToUtf8(const std::string& bytes, int codePage, std::string* utf8);

}  // namespace aplayer
