// Playlist files of any bytes, from a local folder or an address: bounded, nothing refused gets
// through, and a list saved from what was read reads back as the same files.
#include "player/playlist_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const std::string bytes = in.Rest();
  const bool network = flags & 1;
  const std::wstring base = network ? L"http://127.0.0.1:8080/a/b/list.m3u8?k=1" : L"D:\\v\\s\\list.m3u8";
  const qv::ListFormat format = (flags & 6) == 2 ? qv::ListFormat::M3u : (flags & 6) == 4 ? qv::ListFormat::Pls
                                                                                        : qv::ListFormat::None;
  qv::ListRead read = qv::ReadPlaylist(bytes, format, base, &qv::GbkToWideText);
  FUZZ_CHECK(read.entries.size() <= qv::kMaxListEntries);
  FUZZ_CHECK(read.refused >= 0);
  for (const qv::ListEntry& e : read.entries) {
    FUZZ_CHECK(!e.target.empty() && e.title.size() <= qv::kMaxEntryTitle);
    // Every target stands on its own: resolved again from anywhere, it is itself.
    FUZZ_CHECK(qv::ResolveListEntry(e.target, L"C:\\elsewhere\\x.m3u") == e.target);
    if (network) {
      std::wstring scheme = e.target.substr(0, e.target.find(L':'));
      for (wchar_t& c : scheme) c = c >= L'A' && c <= L'Z' ? c + 32 : c;
      FUZZ_CHECK(scheme == L"http" || scheme == L"https");
    }
    FUZZ_CHECK(e.target.compare(0, 4, L"\\\\.\\") != 0 && e.target.compare(0, 4, L"\\\\?\\") != 0);
    for (wchar_t c : e.target) FUZZ_CHECK(c >= 0x20);
  }
  if (!network && !read.truncated) {
    std::string saved = qv::WritePlaylistM3u8(read.entries, base);
    qv::ListRead again = qv::ReadPlaylist(saved, qv::ListFormat::M3u, base, &qv::GbkToWideText);
    FUZZ_CHECK(again.entries.size() == read.entries.size());
    // The same files: a relative entry comes back with the list's own drive letter case.
    for (std::size_t i = 0; i < again.entries.size(); ++i) {
      const std::wstring &a = again.entries[i].target, &b = read.entries[i].target;
      FUZZ_CHECK(a.size() == b.size());
      for (std::size_t k = 0; k < a.size(); ++k)
        FUZZ_CHECK(a[k] == b[k] || ((a[k] | 32) == (b[k] | 32) && (a[k] | 32) >= L'a' && (a[k] | 32) <= L'z'));
    }
  }
  return 0;
}
