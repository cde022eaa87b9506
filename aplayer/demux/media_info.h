// Texts about the open media for the player's panels (GBK, lines joined by CR LF).
#pragma once
#include <string>

struct AVFormatContext;

namespace aplayer {

// One chapter a line: start (ms from position 0) TAB title.
std::string ChapterList(const AVFormatContext* format);

// The media's artist TAB title from its tags ("" when it has no title; ID3 TPE1/TIT2 and the
// like arrive as FFmpeg's "artist"/"title", "album_artist" standing in for a missing artist).
std::string TagText(const AVFormatContext* format);

// The file and its tracks: container, duration, overall bit rate; per track codec, profile,
// size, frame rate, colour range and matrix, sample rate, channels, language; for a text
// subtitle track also the font drawn for families the system lacks (fallbackFont, when known).
std::string MediaInfoText(const AVFormatContext* format, const std::wstring& pathOrUrl,
                          const std::wstring& fallbackFont = std::wstring());

}  // namespace aplayer
