/*
 * Turns track records into the text a host reads, and chooses a track from them by language.
 * Language tags are reduced to one code per language before they are compared, by lowering case,
 * cutting region parts and looking the rest up in fixed tables; the choice of a track goes through
 * that comparison. The records come in as arguments and the tables are constant, so the calls
 * share no changing state and may come in any order.
 */
#include "aplayer/demux/tracks.h"

#include <cctype>
#include <cstring>

namespace aplayer {
namespace {

// ISO 639-1, 639-2/T, 639-2/B (empty when the same as /T). Containers write any of them
// (Matroska 639-2/B, MP4 639-2/T, WebM and subtitle file names often 639-1).
struct LanguageCodes {
  const char* one;
  const char* t;
  const char* b;
};
const LanguageCodes kLanguages[] = {
    {"zh", "zho", "chi"}, {"en", "eng", ""},    {"ja", "jpn", ""},    {"ko", "kor", ""},    {"fr", "fra", "fre"},
    {"de", "deu", "ger"}, {"es", "spa", ""},    {"it", "ita", ""},    {"ru", "rus", ""},    {"pt", "por", ""},
    {"ar", "ara", ""},    {"nl", "nld", "dut"}, {"cs", "ces", "cze"}, {"el", "ell", "gre"}, {"fa", "fas", "per"},
    {"hy", "hye", "arm"}, {"ka", "kat", "geo"}, {"is", "isl", "ice"}, {"mk", "mkd", "mac"}, {"ms", "msa", "may"},
    {"my", "mya", "bur"}, {"ro", "ron", "rum"}, {"sk", "slk", "slo"}, {"sq", "sqi", "alb"}, {"cy", "cym", "wel"},
    {"eu", "eus", "baq"}, {"bo", "bod", "tib"}, {"mi", "mri", "mao"}, {"th", "tha", ""},    {"vi", "vie", ""},
    {"hi", "hin", ""},    {"tr", "tur", ""},    {"pl", "pol", ""},    {"sv", "swe", ""},    {"no", "nor", ""},
    {"nb", "nob", ""},    {"nn", "nno", ""},    {"da", "dan", ""},    {"fi", "fin", ""},    {"hu", "hun", ""},
    {"he", "heb", ""},    {"id", "ind", ""},    {"uk", "ukr", ""},    {"bg", "bul", ""},    {"hr", "hrv", ""},
    {"sr", "srp", ""},    {"sl", "slv", ""},    {"et", "est", ""},    {"lv", "lav", ""},    {"lt", "lit", ""},
    {"ca", "cat", ""},    {"gl", "glg", ""},    {"ta", "tam", ""},    {"te", "tel", ""},    {"bn", "ben", ""},
    {"ur", "urd", ""},    {"tl", "tgl", ""},    {"la", "lat", ""},    {"mn", "mon", ""},    {"kk", "kaz", ""},
};

// Names that subtitle files and release groups use for Chinese.
const char* const kChineseAliases[] = {"chs", "cht", "sc", "tc", "cn", "tw", "gb", "big5", "zhs", "zht", "chinese",
                                       u8"简体", u8"繁体"};
// Whole words and short forms other file names use.
const LanguageCodes kWords[] = {{"en", "english", ""}, {"ja", "japanese", "jp"}};

// The cast to unsigned char matters: tolower takes no negative values other than EOF, and bytes of
// UTF-8 text are negative where char is signed.
std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Names go in a fixed order with commas only between them: a default track that is selected gives
// "default,selected", a track with no flags an empty field.
std::string FlagText(const TrackRecord& t) {
  std::string out;
  auto add = [&out](bool on, const char* name) {
    if (!on) return;
    if (!out.empty()) out += ',';
    out += name;
  };
  add(t.isDefault, "default");
  add(t.forced, "forced");
  add(t.external, "external");
  add(t.selected, "selected");
  return out;
}

// A field may not carry the list's own separators.
std::string Field(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace

const char* TrackKindName(TrackKind kind) {
  switch (kind) {
    case TrackKind::kVideo: return "video";
    case TrackKind::kAudio: return "audio";
    default: return "subtitle";
  }
}

std::string FormatTrackList(const std::vector<TrackRecord>& tracks) {
  std::string out;
  for (const TrackRecord& t : tracks) {
    if (!out.empty()) out += "\r\n";
    out += TrackKindName(t.kind);
    out += '\t' + std::to_string(t.id);
    out += '\t' + Field(t.codec);
    out += '\t' + Field(t.language);
    out += '\t' + Field(t.title);
    out += '\t' + FlagText(t);
    out += '\t' + Field(t.detail);
  }
  return out;
}

std::vector<std::string> ParseLanguages(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  // The loop runs one step past the end and reads a comma there, so the last word is pushed like
  // the others. Empty words are dropped: "zh, en" gives two entries.
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ',';
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!current.empty()) out.push_back(Lower(current));
      current.clear();
    } else {
      current += c;
    }
  }
  return out;
}

std::string CanonicalLanguage(const std::string& tag) {
  std::string s = Lower(tag);
  size_t cut = s.find_first_of("-_");
  if (cut != std::string::npos) s.resize(cut);
  for (const char* alias : kChineseAliases)
    if (s == alias) return "zh";
  // The test for an empty third code is needed: without it an empty tag would equal the blank in
  // the "en" row and pass as English.
  for (const LanguageCodes& l : kLanguages)
    if (s == l.one || s == l.t || (*l.b && s == l.b)) return l.one;
  for (const LanguageCodes& l : kWords)
    if (s == l.t || (*l.b && s == l.b)) return l.one;
  return s;
}

bool SameLanguage(const std::string& a, const std::string& b) {
  std::string ca = CanonicalLanguage(a);
  // An empty tag matches nothing, not even another empty one, so a track without a language cannot
  // satisfy a preference.
  return !ca.empty() && ca == CanonicalLanguage(b);
}

// The pointer leads into the caller's vector and is good until that vector changes.
const TrackRecord* FindTrack(const std::vector<TrackRecord>& tracks, TrackKind kind, int id) {
  for (const TrackRecord& t : tracks)
    if (t.kind == kind && t.id == id) return &t;
  return nullptr;
}

int PickTrack(const std::vector<TrackRecord>& tracks, TrackKind kind, const std::vector<std::string>& languages) {
  auto usable = [kind](const TrackRecord& t) { return t.kind == kind && t.playable; };
  // The languages are the outer loop, so their order outranks list order: with "ja" then "en"
  // wanted, an English track 0 and a Japanese track 1 give 1.
  for (const std::string& wanted : languages)
    for (const TrackRecord& t : tracks)
      if (usable(t) && SameLanguage(wanted, t.language)) return t.id;
  for (const TrackRecord& t : tracks)
    if (usable(t) && (t.isDefault || (kind == TrackKind::kSubtitle && t.forced))) return t.id;
  for (const TrackRecord& t : tracks)
    if (usable(t)) return t.id;
  return -1;
}

}  // namespace aplayer
