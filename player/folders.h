// Folder creation for the program's own folders.
#pragma once
#include <string>

namespace qv {
// 0 = the folder already existed, 1 = created (with any missing parents), 255 = failed or blank.
// On failure the levels this call made are removed again (only while they are still empty).
int CreateFolderPath(const std::string& path);  // GBK
int CreateFolderPath(const std::wstring& path);
}  // namespace qv
