// SubRip (.srt) cues. Portable: no <windows.h>.
#pragma once
#include <string>
#include <vector>

namespace aplayer {

enum class SrtEncoding { Utf8, Gbk };

struct SrtCue {
  int startMs = 0;
  int endMs = 0;
  std::string text;  // lines joined with "\n", in the file's encoding
};

struct SrtFile {
  SrtEncoding encoding = SrtEncoding::Utf8;
  std::vector<SrtCue> cues;  // sorted by start
};

// UTF-8 with a BOM, or valid UTF-8, counts as UTF-8; anything else is read as GBK.
SrtEncoding DetectSrtEncoding(const std::string& bytes);
bool IsValidUtf8(const std::string& bytes);
// Parses the cues; malformed blocks are skipped. False when no cue was found.
bool ParseSrt(const std::string& bytes, SrtFile& out);
// The cue shown at a time, or null. Overlapping cues: the latest started wins.
const SrtCue* CueAt(const SrtFile& file, int ms);
// Every cue shown at a time, earliest start first.
std::vector<const SrtCue*> CuesAt(const SrtFile& file, int ms);
// The same when a found timing moves the cues: one written at t shows at t * scale, and from
// splitMs on (as written; -1 none) jumpMs later still, its length scaled.
std::vector<const SrtCue*> CuesAtMapped(const SrtFile& file, int ms, double scale, long long splitMs, long long jumpMs);
// The spoken text of a decoded ASS/SSA event line ("ReadOrder,Layer,Style,Name,MarginL,
// MarginR,MarginV,Effect,Text"): override blocks {...} removed, \N and \n as line breaks,
// \h as a space. Lines without the fields give "".
std::string AssDialogueText(const std::string& line);

}  // namespace aplayer
