/*
 * Keeps the list of external subtitle files, which one is shown, and the cue text behind the
 * picture, while the renderer does the drawing. A file is read in full first, then listed, then
 * handed to the renderer with its cues kept here, so an unreadable one changes nothing. Cues of
 * the media's track arrive one by one and go both to the renderer and to a sorted list. The text
 * for a playing position comes from the shown file, or from that list when no file is shown. lock_
 * guards the state here and is not recursive, so methods that take it are called before it is
 * held.
 */
#include "aplayer/sub/subtitle_selection.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwctype>

#include "aplayer/core/gbk.h"
#include "aplayer/sub/subtitle_external.h"
#include "aplayer/sub/subtitle_render.h"

namespace aplayer {
namespace {

// Bounds only the text kept for CueAt; events for the renderer are passed on before this limit is
// checked.
constexpr size_t kMaxEmbeddedCues = 20000;

// The lower-case extension of a path ("" none).
std::wstring ExtensionOf(const std::wstring& path) {
  size_t dot = path.find_last_of(L'.'), slash = path.find_last_of(L"\\/");
  // A dot in a folder name is no extension: "D:\a.b\film" has its last dot before its last slash
  // and gives "".
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return std::wstring();
  std::wstring ext = path.substr(dot + 1);
  for (wchar_t& c : ext) c = towlower(c);
  return ext;
}

// "film.chs.srt" -> "chs": a tag of two or three letters before the extension, else "".
std::string LanguageOfName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  size_t dot = name.find_last_of(L'.');
  if (dot == std::wstring::npos) return "";
  // The search starts one character before the last dot, or it would find that dot again. In
  // "film.chs.srt" the last dot is at 8 and the search from 7 finds 4, leaving "chs" between them.
  // For ".srt" the dot is at 0 and finds itself, which the next test turns into "".
  size_t before = name.find_last_of(L'.', dot - (dot > 0 ? 1 : 0));
  if (before == std::wstring::npos || before >= dot) return "";
  std::string tag;
  for (size_t i = before + 1; i < dot; ++i) {
    // The range test comes first because isalpha is undefined for values beyond unsigned char.
    if (name[i] > 127 || !isalpha(static_cast<int>(name[i]))) return "";
    tag += static_cast<char>(tolower(static_cast<int>(name[i])));
  }
  return tag.size() >= 2 && tag.size() <= 3 ? tag : "";
}

}  // namespace

// A CJK font first, so Chinese text never turns into boxes (Arial on a Chinese system without
// it, a fansub's own font); without one libass takes what DirectWrite offers.
std::string SubtitleFallbackFont() {
  wchar_t windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  // For a buffer that is too small the call returns the size it needs, so n >= MAX_PATH means the
  // buffer holds no usable path.
  if (!n || n >= MAX_PATH) return std::string();
  for (const wchar_t* name : {L"msyh.ttc", L"msyh.ttf", L"simsun.ttc", L"simhei.ttf", L"arial.ttf"}) {
    std::wstring path = std::wstring(windows) + L"\\Fonts\\" + name;
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return qv::WideToUtf8(path);
  }
  return std::string();
}

SubtitleSelection::SubtitleSelection(SubtitleSelectionOptions options) : options_(std::move(options)) {}

bool SubtitleSelection::ShowingFile() {
  std::lock_guard<std::mutex> g(lock_);
  // Index 0 is a real file; -1 stands for none.
  return shownExternal_ >= 0;
}

// Lists the matching files of the media's folder and, with `show`, shows the first one that can be
// read. If the first of three matches is refused, the second is shown and the third only listed. A
// path without a folder part finds nothing.
void SubtitleSelection::LoadBesideMedia(const std::wstring& path, const std::string& languages, bool show) {
  size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return;
  std::wstring folder = path.substr(0, slash + 1);
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // Names past the limit are skipped, but the enumeration still runs to its end.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && names.size() < 20000)
      names.push_back(qv::WideToUtf8(found.cFileName));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  for (const ExternalSubtitle& file : MatchExternalSubtitles(qv::WideToUtf8(path.substr(slash + 1)), names, languages)) {
    std::wstring subtitle = folder + qv::Utf8ToWide(file.name);
    if (ExternalIndex(subtitle) >= 0) continue;  // loaded through 503 already
    LoadedSubtitle loaded;
    if (!ReadSubtitleFile(subtitle, &loaded)) continue;  // refused: not offered
    int index = AddExternal(subtitle, file.language);
    if (show) ShowExternal(index, std::move(loaded));
    show = false;
  }
}

// Fills either out->pictures or out->doc, by the kind of file, and touches no member state. On
// false, `out` may be partly filled and is to be dropped.
bool SubtitleSelection::ReadSubtitleFile(const std::wstring& path, LoadedSubtitle* out) {
  std::string error;
  if (IsPictureSubtitleFile(qv::WideToUtf8(path))) {
    out->pictures.reset(new PictureSubtitleFile);
    if (out->pictures->Open(qv::WideToUtf8(path), &error)) return true;
    OutputDebugStringW((L"APlayer: " + qv::Utf8ToWide(error) + L"\n").c_str());
    return false;
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  std::string bytes;
  // The limit of 16 MiB also keeps the size within the DWORD that ReadFile takes.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 16 * 1024 * 1024;
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // An empty file skips the read and leaves the verdict to LoadSubtitleText; a short read counts
    // as a failure.
    ok = bytes.empty() || (ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                           read == bytes.size());
  }
  CloseHandle(file);
  if (!ok || !LoadSubtitleText(bytes, qv::WideToUtf8(path), &out->doc, &error)) {
    // Refused rather than drawn as mojibake; the reason goes to the debugger's log.
    if (ok) OutputDebugStringW((L"APlayer: " + qv::Utf8ToWide(error) + L"\n").c_str());
    return false;
  }
  return true;
}

bool SubtitleSelection::LoadFile(const std::wstring& path) {
  LoadedSubtitle loaded;
  if (!ReadSubtitleFile(path, &loaded)) return false;
  ShowExternal(AddExternal(path, LanguageOfName(path)), std::move(loaded));
  return true;
}

int SubtitleSelection::ExternalIndex(const std::wstring& path) {
  std::lock_guard<std::mutex> g(lock_);
  for (size_t i = 0; i < externals_.size(); ++i)
    if (_wcsicmp(externals_[i].path.c_str(), path.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

// A path already listed, compared without case, keeps its index and its first language, so loading
// a file again adds no second entry.
int SubtitleSelection::AddExternal(const std::wstring& path, const std::string& language) {
  int index = ExternalIndex(path);
  if (index >= 0) return index;
  std::lock_guard<std::mutex> g(lock_);
  externals_.push_back({path, language});
  return static_cast<int>(externals_.size()) - 1;
}

// The lock is taken only for the members here: it is released before redraw, so a callback that
// asks this object for its cue does not deadlock.
void SubtitleSelection::ShowExternal(int index, LoadedSubtitle&& loaded) {
  if (loaded.pictures)
    options_.renderer->SetExternalPictures(std::move(loaded.pictures));
  else
    options_.renderer->SetExternal(loaded.doc.ass);
  {
    std::lock_guard<std::mutex> g(lock_);
    srt_ = std::move(loaded.doc.cues);  // pictures have no text
    shownExternal_ = index;
  }
  options_.redraw();
}

void SubtitleSelection::HideFile() {
  // An empty script also removes an external picture file, so both kinds are hidden by this one
  // call.
  options_.renderer->SetExternal(std::string());
  {
    std::lock_guard<std::mutex> g(lock_);
    srt_ = SrtFile();
    shownExternal_ = -1;
  }
  options_.redraw();
}

void SubtitleSelection::AddTracks(std::vector<TrackRecord>* tracks) {
  std::lock_guard<std::mutex> g(lock_);
  int next = 0;
  for (TrackRecord& t : *tracks) {
    if (t.kind != TrackKind::kSubtitle) continue;
    // File ids follow the highest subtitle id of the media: with ids 0 and 2 there, the files get
    // 3, 4 and so on.
    next = std::max(next, t.id + 1);
    // A shown file wins over the media's track, so that track is not reported as selected.
    if (shownExternal_ >= 0) t.selected = false;
  }
  for (size_t i = 0; i < externals_.size(); ++i) {
    const ExternalFile& file = externals_[i];
    TrackRecord t;
    t.kind = TrackKind::kSubtitle;
    t.id = next + static_cast<int>(i);
    t.codec = qv::WideToUtf8(ExtensionOf(file.path));  // the file's kind: srt, ass, vtt, sup, idx
    t.language = file.language;
    t.external = true;
    t.selected = static_cast<int>(i) == shownExternal_;
    t.detail = qv::WideToUtf8(file.path);
    tracks->push_back(std::move(t));
  }
}

// Returns 1 when the file is shown, 0 when it can't be read, and -1 when `id` is no external
// subtitle in `tracks`. The path is taken from the record's detail, which AddTracks filled.
int SubtitleSelection::ShowListed(const std::vector<TrackRecord>& tracks, int id) {
  for (const TrackRecord& t : tracks) {
    if (t.kind != TrackKind::kSubtitle || !t.external || t.id != id) continue;
    std::wstring path = qv::Utf8ToWide(t.detail);
    LoadedSubtitle loaded;
    if (!ReadSubtitleFile(path, &loaded)) return 0;  // gone or changed since it was listed
    ShowExternal(ExternalIndex(path), std::move(loaded));
    return 1;
  }
  return -1;
}

void SubtitleSelection::SwitchEmbedded(bool text, const std::string& header) {
  {
    std::lock_guard<std::mutex> g(lock_);
    embedded_ = SrtFile();
  }
  options_.renderer->SwitchEmbedded(text, header);
}

// Kept in time order.
void SubtitleSelection::AddEmbeddedCue(long long start, long long end, const std::string& utf8,
                                       const std::string& assLines) {
  // One event per line: "a\nb" and "a\nb\n" both give two, and an empty string gives none.
  for (size_t at = 0; at < assLines.size();) {
    size_t nl = assLines.find('\n', at);
    if (nl == std::string::npos) nl = assLines.size();
    options_.renderer->AddEmbeddedEvent(assLines.substr(at, nl - at), start, end - start);
    at = nl + 1;
  }
  if (utf8.empty()) return;
  SrtCue cue;
  cue.startMs = static_cast<int>(std::min<long long>(start, INT_MAX));
  // A cue that ends before it starts gets zero length, and times too large for int stop at
  // INT_MAX.
  cue.endMs = static_cast<int>(std::min<long long>(std::max(end, start), INT_MAX));
  cue.text = utf8;
  std::lock_guard<std::mutex> g(lock_);
  auto& cues = embedded_.cues;
  auto at = std::lower_bound(cues.begin(), cues.end(), cue.startMs,
                             [](const SrtCue& c, int ms) { return c.startMs < ms; });
  // A seek back delivers the same cues again.
  for (; at != cues.end() && at->startMs == cue.startMs; ++at)
    if (at->text == cue.text) return;
  if (cues.size() >= kMaxEmbeddedCues) return;
  // `at` is now past the cues with the same start, so those stay in order of arrival.
  cues.insert(at, std::move(cue));
}

// With `keepFiles` the list, the shown file and its cues survive; the embedded cues and the timing
// are dropped either way.
void SubtitleSelection::Reset(bool keepFiles) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!keepFiles) {
      srt_ = SrtFile();
      externals_.clear();
      shownExternal_ = -1;
    }
    embedded_ = SrtFile();
    timeMap_ = SubtitleTimeMap();  // a timing belongs to one media, as the renderer's
    options_.renderer->Reset(keepFiles);
  }
  options_.redraw();
}

// Affects only the text CueAt picks; the renderer's own map is not set here.
void SubtitleSelection::SetTimeMap(const SubtitleTimeMap& map) {
  std::lock_guard<std::mutex> g(lock_);
  timeMap_ = map;
}

std::vector<CueSpan> SubtitleSelection::FileCues() {
  std::vector<CueSpan> cues;
  std::lock_guard<std::mutex> g(lock_);
  if (shownExternal_ < 0) return cues;
  // These are the file's own times, without timeMap_. A picture file has no cues and gives an
  // empty list.
  for (const SrtCue& c : srt_.cues) cues.push_back({c.startMs, c.endMs});
  return cues;
}

bool SubtitleSelection::ReadTextFile(const std::wstring& path, std::string* script) {
  LoadedSubtitle loaded;
  // Reads the script without listing or showing the file; picture files are refused.
  if (!ReadSubtitleFile(path, &loaded) || loaded.pictures) return false;
  *script = std::move(loaded.doc.ass);
  return true;
}

CueOnScreen SubtitleSelection::CueAt(long long positionMs, bool playing) {
  // Clamped before the cast, since cue times are int.
  int position = static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, positionMs)));
  CueOnScreen cue;
  std::lock_guard<std::mutex> g(lock_);
  const SrtFile& file = shownExternal_ >= 0 ? srt_ : embedded_;
  // Every cue on screen: the earliest at the bottom, so the latest is the first line.
  std::vector<const SrtCue*> cues;
  // When not playing, no cue is picked, and the text saved for Cue() becomes empty too.
  if (playing)
    cues = timeMap_.Identity() ? CuesAt(file, position)
                               : CuesAtMapped(file, position, timeMap_.scale, timeMap_.splitMs, timeMap_.jumpMs);
  for (auto it = cues.rbegin(); it != cues.rend(); ++it) {
    if (!cue.text.empty()) cue.text += L'\n';
    cue.text += file.encoding == SrtEncoding::Utf8 ? qv::Utf8ToWide((*it)->text) : qv::GbkToWide((*it)->text);
  }
  // Drawn lines are separated by CR LF in the exposed text as on screen.
  for (wchar_t ch : cue.text) {
    if (ch == L'\n') cue.lines += L'\r';
    cue.lines += ch;
  }
  cueGbk_ = qv::WideToGbk(cue.lines);
  return cue;
}

// Returns what the last CueAt saved; it does not look up a position itself.
std::string SubtitleSelection::Cue() {
  std::lock_guard<std::mutex> g(lock_);
  return cueGbk_;
}

}  // namespace aplayer
