/*
 * Unpacks a compressed DLL held in memory and puts it in a folder that has no such file yet. The
 * inflating step checks the block's header and stream; the writing step calls it, saves the result
 * under a temporary name and renames it. The shorter overloads supply the payload or the folder
 * and end in that same writing step.
 */
#include "engine/payload.h"

#include <windows.h>
#include <zlib.h>

#include "web/win/winkit.h"

namespace qv {

static unsigned ReadLe32(const unsigned char* p) {
  // The top byte is widened first: shifted as an int, 0x80 or more would reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24);
}

bool InflateEngineWrapperPayload(const unsigned char* data, size_t size, Bytes& out) {
  out.clear();
  if (!data || size <= 8 || ReadLe32(data) != kEngineWrapperPayloadTag) return false;
  unsigned recorded = ReadLe32(data + 4);
  if (recorded == 0 || recorded > 0x20000000u) return false;
  // The 0x20000000 cap keeps the doubled size within 1 GiB, which fits zlib's 32-bit avail_out.
  // The single Z_FINISH call must fit its whole output here to return Z_STREAM_END.
  Bytes buffer(static_cast<size_t>(recorded) * 2);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data + 8);
  z.avail_in = static_cast<uInt>(size - 8);
  z.next_out = buffer.data();
  z.avail_out = static_cast<uInt>(buffer.size());
  int rc = inflate(&z, Z_FINISH);
  size_t produced = z.total_out;
  inflateEnd(&z);
  // Only a complete stream (checksum verified) counts: half a DLL is worse than none.
  if (rc != Z_STREAM_END) return false;
  buffer.resize(produced);
  out.swap(buffer);
  return true;
}

bool WriteEngineWrapperIfMissing(const std::wstring& programFolder, const unsigned char* payload, size_t size) {
  const std::wstring path = programFolder + L"\\APlayerCaller.dll";
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  Bytes dll;
  if (!InflateEngineWrapperPayload(payload, size, dll)) return false;
  // Write beside the target and rename, so a failed write never leaves a broken wrapper.
  const std::wstring temp = path + L".part";
  bool ok;
  {
    // Opened without sharing, so the handle must close at the end of this scope or the rename
    // below would fail.
    const ScopedHandle file(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    ok = WriteFile(file.get(), dll.data(), static_cast<DWORD>(dll.size()), &written, nullptr) && written == dll.size();
  }
  // With no flags the move does not replace a file. If another process put one there meanwhile,
  // the move fails, the temporary is deleted and the answer is still true.
  if (!ok || !MoveFileExW(temp.c_str(), path.c_str(), 0)) {
    DeleteFileW(temp.c_str());
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  return true;
}

bool WriteEngineWrapperIfMissing(const std::wstring& programFolder) {
  size_t size = 0;
  const unsigned char* payload = EngineWrapperPayload(&size);
  return WriteEngineWrapperIfMissing(programFolder, payload, size);
}

bool WriteEngineWrapperIfMissing(const Text& programDir, const unsigned char* payload, size_t size) {
  return WriteEngineWrapperIfMissing(Widen(programDir), payload, size);
}

bool WriteEngineWrapperIfMissing(const Text& programDir) { return WriteEngineWrapperIfMissing(Widen(programDir)); }

bool WriteEngineWrapperBesideProgram() { return WriteEngineWrapperIfMissing(ModuleFolderW(nullptr)); }

}  // namespace qv
