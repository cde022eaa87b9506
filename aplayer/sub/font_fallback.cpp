#include "aplayer/sub/font_fallback.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "aplayer/core/gbk.h"

namespace aplayer {

namespace {

constexpr DWORD kCollectionTable = 0x66637474;  // 'ttcf', read as a little-endian DWORD
constexpr DWORD kMaxFontBytes = 64u << 20;

std::wstring FontsFolder() {
  wchar_t windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (!n || n >= MAX_PATH) return std::wstring();
  return std::wstring(windows) + L"\\Fonts\\";
}

// "tahoma.ttf" -> "tahoma": what media info can say for a file found by name.
std::wstring Stem(const std::wstring& name) {
  size_t dot = name.find_last_of(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

struct GdiFace {
  std::wstring name;
  bool chinese = false;
};

int CALLBACK CollectFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM param) {
  auto* faces = reinterpret_cast<std::vector<GdiFace>*>(param);
  // Vertical faces ("@SimSun") and bitmap fonts are no use to libass.
  if (font->lfFaceName[0] == L'@' || !(type & TRUETYPE_FONTTYPE) || faces->size() > 4000) return 1;
  for (GdiFace& f : *faces)
    if (f.name == font->lfFaceName) {
      f.chinese = f.chinese || font->lfCharSet == GB2312_CHARSET || font->lfCharSet == CHINESEBIG5_CHARSET;
      return 1;
    }
  faces->push_back({font->lfFaceName, font->lfCharSet == GB2312_CHARSET || font->lfCharSet == CHINESEBIG5_CHARSET});
  return 1;
}

// The whole font file behind a GDI face (the collection when it is in one).
std::string FaceBytes(HDC dc, const std::wstring& face) {
  LOGFONTW lf{};
  lf.lfHeight = -16;
  lf.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
  HFONT font = CreateFontIndirectW(&lf);
  if (!font) return std::string();
  HGDIOBJ old = SelectObject(dc, font);
  std::string bytes;
  for (DWORD table : {kCollectionTable, DWORD{0}}) {
    DWORD size = GetFontData(dc, table, 0, nullptr, 0);
    if (size == GDI_ERROR || size == 0 || size > kMaxFontBytes) continue;
    bytes.resize(size);
    if (GetFontData(dc, table, 0, &bytes[0], size) == size) break;
    bytes.clear();
  }
  SelectObject(dc, old);
  DeleteObject(font);
  return bytes;
}

}  // namespace

FallbackFont FindFallbackFont() {
  FallbackFont found;
  const std::wstring folder = FontsFolder();
  if (!folder.empty()) {
    for (const wchar_t* name : {L"msyh.ttc", L"msyh.ttf", L"simsun.ttc", L"simhei.ttf", L"arial.ttf"}) {
      if (GetFileAttributesW((folder + name).c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      found.family = qv::WideToUtf8(Stem(name));
      found.file = qv::WideToUtf8(folder + name);
      return found;
    }
    // Any font file there, in name order so the choice does not change from run to run.
    std::vector<std::wstring> files;
    for (const wchar_t* pattern : {L"*.ttf", L"*.ttc", L"*.otf"}) {
      WIN32_FIND_DATAW data;
      HANDLE find = FindFirstFileW((folder + pattern).c_str(), &data);
      if (find == INVALID_HANDLE_VALUE) continue;
      do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && files.size() < 10000) files.push_back(data.cFileName);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    std::sort(files.begin(), files.end());
    if (!files.empty()) {
      found.family = qv::WideToUtf8(Stem(files.front()));
      found.file = qv::WideToUtf8(folder + files.front());
      return found;
    }
  }
  // GDI's own list: a Chinese face first, else the first by name.
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return found;
  std::vector<GdiFace> faces;
  LOGFONTW any{};
  any.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(dc, &any, &CollectFace, reinterpret_cast<LPARAM>(&faces), 0);
  std::stable_sort(faces.begin(), faces.end(), [](const GdiFace& a, const GdiFace& b) {
    return a.chinese != b.chinese ? a.chinese : a.name < b.name;
  });
  for (const GdiFace& face : faces) {
    std::string bytes = FaceBytes(dc, face.name);
    if (bytes.empty()) continue;
    found.family = qv::WideToUtf8(face.name);
    found.data = std::move(bytes);
    break;
  }
  DeleteDC(dc);
  return found;
}

}  // namespace aplayer
