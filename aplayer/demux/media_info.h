// Texts about the open media for the player's panels (GBK, lines joined by CR LF).
#pragma once
#include <string>

struct AVFormatContext;

namespace aplayer {

// One chapter a line: start (ms from position 0) TAB title.
std::string ChapterList(const AVFormatContext* format);

// The file and its tracks: container, duration, overall bit rate; per track codec, profile,
// size, frame rate, colour range and matrix, sample rate, channels, language.
std::string MediaInfoText(const AVFormatContext* format, const std::wstring& pathOrUrl);

}  // namespace aplayer
