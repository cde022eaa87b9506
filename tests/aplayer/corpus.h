// The generated media corpus (tests/aplayer/make_corpus.py, run by ctest before these tests).
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace qvtest {

struct Clip {
  std::string name;  // file name in the corpus folder
  int width = 0, height = 0;
  int durationMs = 0;
  int fps = 0;  // 0: audio only
  int sarNum = 1, sarDen = 1;  // the pixels' shape (DV's are 16:15)
  bool Video() const { return width > 0; }
  int FrameMs() const { return fps ? 1000 / fps : 0; }
  int ShownWidth() const { return static_cast<int>(static_cast<long long>(width) * sarNum / sarDen); }
};

inline void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.name; }

// A list the generator wrote: "corpus.tsv" (every kind of file) or "heavy.tsv" (clips too heavy
// to decode in full in real time). Empty when the generator has not run.
std::vector<Clip> LoadCorpus(const std::string& list = "corpus.tsv");
// "Z:\..." path of a corpus file.
std::string CorpusFile(const std::string& name);
// Size of a corpus file in bytes (0 when absent).
long long CorpusFileSize(const std::string& name);

}  // namespace qvtest
