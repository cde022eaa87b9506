/*
 * Computes SHA-1 digests as hex text through the Windows CNG calls, and from them the info hash of
 * a torrent file. The file is read whole into memory, the span of its info value is found, and
 * those bytes are hashed as they stand. A failure at any of these steps gives an empty Text, so
 * callers must check for that.
 */
#include "magnet/torrent.h"

#include <windows.h>
#include <bcrypt.h>

#include "magnet/bencode.h"
#include "magnet/rules.h"
#include "web/win/winkit.h"

namespace qv::magnet {
namespace {

// Torrents are small; anything larger than this is not one worth reading into memory.
constexpr LONGLONG kMaxTorrentBytes = 64LL << 20;

Text Sha1HexOf(const unsigned char* data, size_t size) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) return Text();
  Text hex;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[20];
  if (BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) {
    bool ok = true;
    // BCryptHashData takes a ULONG length: feed large inputs in pieces.
    for (size_t done = 0; ok && done < size;) {
      // An input of 2.5 GiB goes in as 1, 1 and 0.5 GiB; an empty one skips the loop and still
      // gets a digest.
      const ULONG piece = static_cast<ULONG>(size - done > (1u << 30) ? (1u << 30) : size - done);
      ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data + done), piece, 0));
      done += piece;
    }
    if (ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0))) hex = HexUpper(digest, sizeof digest);
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return hex;
}

bool ReadWholeFile(const std::wstring& path, Bytes& out) {
  const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  // Empty files are refused, and the cap also keeps the size within the DWORD that ReadFile takes.
  bool ok = GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 && size.QuadPart <= kMaxTorrentBytes;
  if (ok) {
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // A short read counts as failure, so a partly filled buffer is not hashed.
    ok = ReadFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &read, nullptr) && read == out.size();
  }
  return ok;
}

}  // namespace

Text Sha1Hex(const Bytes& data) { return Sha1HexOf(data.data(), data.size()); }

Text TorrentInfoHashFromFile(const std::wstring& path) {
  Bytes data;
  if (!ReadWholeFile(path, data)) return Text();
  ByteSpan span;
  if (!FindInfoSpan(data.data(), data.size(), span)) return Text();
  // The info hash covers the bytes exactly as encoded in the file; decoding and encoding them
  // again could change it.
  return TextUpper(Sha1HexOf(data.data() + span.offset, span.length));
}

Text TorrentInfoHashFromFile(const Text& gbkPath) { return TorrentInfoHashFromFile(Widen(gbkPath)); }

}  // namespace qv::magnet
