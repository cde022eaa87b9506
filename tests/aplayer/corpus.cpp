/*
 * Reads the tab-separated clip lists into records the tests run on, and builds the Windows paths
 * under which the engine opens those clips.
 */
#include "corpus.h"

#include <windows.h>

#include <fstream>
#include <sstream>

namespace qvtest {

namespace {
std::string Dir() { return std::string(QV_BINARY_DIR) + "/corpus/"; }
}  // namespace

std::vector<Clip> LoadCorpus(const std::string& list) {
  std::vector<Clip> out;
  std::ifstream in(Dir() + list);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Clip c;
    // The name runs to the first tab, so it may hold spaces; a line lacking any of the four
    // numbers is skipped.
    if (!std::getline(fields, c.name, '\t') || !(fields >> c.width >> c.height >> c.durationMs >> c.fps)) continue;
    // An optional sixth column: the pixel aspect as "16:15".
    char colon = 0;
    int num = 0, den = 0;
    // Without a valid ratio the clip keeps 1:1, and a zero never reaches ShownWidth's division.
    if (fields >> num >> colon >> den && colon == ':' && num > 0 && den > 0) c.sarNum = num, c.sarDen = den;
    out.push_back(c);
  }
  return out;
}

std::string CorpusFile(const std::string& name) {
  std::string path = "Z:" + Dir() + name;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

long long CorpusFileSize(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(CorpusFile(name).c_str(), GetFileExInfoStandard, &data)) return 0;
  // Widened before the shift, since a DWORD has only 32 bits: high 1, low 5 gives 4294967301.
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace qvtest
