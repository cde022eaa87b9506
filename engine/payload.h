// The engine wrapper carried inside the player, compressed:
//   offset 0: tag 0x033E0F0D (LE), 4: inflated size (LE), 8: zlib stream.
#pragma once
#include <cstddef>
#include <string>

#include "web/text.h"

namespace qv {
constexpr unsigned kEngineWrapperPayloadTag = 0x033E0F0D;

// Inflates a payload block. False (and out empty) when the block is not valid or the
// stream does not inflate completely into twice the recorded size.
bool InflateEngineWrapperPayload(const unsigned char* data, size_t size, Bytes& out);

// The payload embedded at build time (library qvpayload).
const unsigned char* EngineWrapperPayload(size_t* size);

// Writes <programDir>\APlayerCaller.dll from the payload when no file of that name exists.
// An existing file is never replaced or compared; a payload that does not inflate writes
// nothing. True when the file exists afterwards.
// The folder is a wide path (any characters, any system code page) or GBK text.
bool WriteEngineWrapperIfMissing(const std::wstring& programFolder, const unsigned char* payload, size_t size);
bool WriteEngineWrapperIfMissing(const std::wstring& programFolder);
bool WriteEngineWrapperIfMissing(const Text& programDir);
bool WriteEngineWrapperIfMissing(const Text& programDir, const unsigned char* payload, size_t size);
// Beside the running program.
bool WriteEngineWrapperBesideProgram();
}  // namespace qv
