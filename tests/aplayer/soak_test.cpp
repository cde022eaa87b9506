// Soak: the corpus opened, played, sought, paused, resumed and closed over and over by one
// process, one engine a pass. Nothing may crash, and the working set stays flat after the
// first pass (printed each pass).
//   QV_SOAK_SECONDS: how long to go on (default 600); at least two passes run.
#include <gtest/gtest.h>
#include <windows.h>
// needs windows.h before it
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "corpus.h"
#include "harness.h"

using namespace qvtest;

namespace {

// Pass 1 has loaded every decoder, the sound stack and wine's own caches; later passes may
// still grow a little (heap fragmentation, pools sized by the largest frame seen). A leak
// of a few MiB an open, as found before, passes 64 MiB within two or three passes.
const SIZE_T kAllowedGrowth = 64u << 20;

double Mib(SIZE_T bytes) { return bytes / 1048576.0; }

TEST(Soak, CorpusOverAndOver) {
  const std::vector<Clip> corpus = LoadCorpus();
  ASSERT_FALSE(corpus.empty()) << "no corpus: run tests/aplayer/make_corpus.py";
  ASSERT_TRUE(Api().Load());
  const char* env = getenv("QV_SOAK_SECONDS");
  const DWORD budgetMs = 1000u * (env && atoi(env) > 0 ? atoi(env) : 600);
  HWND host = MakeHost(640, 480);
  const DWORD start = GetTickCount();
  SIZE_T firstWorkingSet = 0;
  std::set<std::string> failed;
  for (int pass = 1;; ++pass) {
    const DWORD passStart = GetTickCount();
    int h = MakeEngine(host, 640, 480);
    ASSERT_GT(h, 0);
    for (const Clip& clip : corpus) {
      Events().Clear();
      Api().OpenA(h, CorpusFile(clip.name).c_str());
      PumpUntil([] { return Events().SawState(1, 5) || Events().SawState(1, 0); }, 15000);
      if (Events().SawState(1, 5)) {
        PumpFor(400);
        Api().SetPosition(h, clip.durationMs / 2);
        PumpUntil([&] { return Api().IsSeeking(h) == 0; }, 5000);
        Api().Pause(h);
        PumpUntil([&] { return Api().GetState(h) == 3; }, 2000);
        PumpFor(150);
        Api().Play(h);
        PumpUntil([&] { return Api().GetState(h) == 5; }, 2000);
        PumpFor(300);
      } else if (failed.insert(clip.name).second) {
        ADD_FAILURE() << clip.name << " does not open (pass " << pass << ")";
      }
      Api().Close(h);
      if (!PumpUntil([&] { return Api().GetState(h) == 0; }, 5000) && failed.insert(clip.name + " close").second)
        ADD_FAILURE() << clip.name << " does not close (pass " << pass << ")";
    }
    Api().Destroy(h);
    PumpFor(100);
    PROCESS_MEMORY_COUNTERS_EX mem{};
    mem.cb = sizeof(mem);
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem),
                                     sizeof(mem)));
    const DWORD passMs = GetTickCount() - passStart;
    printf("soak pass %d: %zu files in %.1f s, working set %.1f MiB, private %.1f MiB\n", pass, corpus.size(),
           passMs / 1000.0, Mib(mem.WorkingSetSize), Mib(mem.PagefileUsage));
    fflush(stdout);
    if (pass == 1)
      firstWorkingSet = mem.WorkingSetSize;
    else
      EXPECT_LE(mem.WorkingSetSize, firstWorkingSet + kAllowedGrowth)
          << "pass " << pass << ": " << Mib(mem.WorkingSetSize) << " MiB against " << Mib(firstWorkingSet)
          << " MiB after pass 1";
    if (pass >= 2 && GetTickCount() - start + passMs > budgetMs) break;
  }
}

}  // namespace
