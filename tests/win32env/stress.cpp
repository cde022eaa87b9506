// Soundness check of the Windows runtime the tests run on (32-bit wine under qemu-user, or
// wine64). Several threads raise and catch hardware faults and software exceptions, each
// checking on every round that its thread identity, TLS slot and stack are its own; the
// process then exits while one thread is still faulting. Any wrong exception code, a
// thread seeing another thread's state, a hang or a crash at exit fails the run, so an
// unsound emulator shows up here rather than as a flaky product test.
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

enum class Kind { ReadNull, WriteReadOnly, ReadNoAccess, GuardPage, DivideByZero, IllegalOp, Breakpoint,
                  Privileged, Raised };
enum class Mode { Vectored, Frame };

struct KindInfo {
    Kind kind;
    const char *name;
    DWORD code;
};

const KindInfo kKinds[] = {
    {Kind::ReadNull, "read of address 0x10", EXCEPTION_ACCESS_VIOLATION},
    {Kind::WriteReadOnly, "write to a read-only page", EXCEPTION_ACCESS_VIOLATION},
    {Kind::ReadNoAccess, "read of a no-access page", EXCEPTION_ACCESS_VIOLATION},
    {Kind::GuardPage, "read of a guard page", STATUS_GUARD_PAGE_VIOLATION},
    {Kind::DivideByZero, "integer division by zero", EXCEPTION_INT_DIVIDE_BY_ZERO},
    {Kind::IllegalOp, "ud2", EXCEPTION_ILLEGAL_INSTRUCTION},
    {Kind::Breakpoint, "int3", EXCEPTION_BREAKPOINT},
    {Kind::Privileged, "hlt", EXCEPTION_PRIV_INSTRUCTION},
    {Kind::Raised, "RaiseException", 0xE0517701},
};

// Per-thread state, reached through a TLS slot: that itself checks the TEB is the thread's own.
struct Probe {
    void *jump[5];  // __builtin_setjmp buffer
    DWORD tid = 0;
    char *pages = nullptr;  // read-only, no-access, guard
    volatile bool armed = false;
    volatile Mode mode = Mode::Vectored;
    volatile DWORD code = 0;
    volatile ULONG_PTR info0 = 0, info1 = 0;
    volatile ULONG_PTR param = 0;
    long caught = 0;
};

DWORD g_tls = TLS_OUT_OF_INDEXES;
std::atomic<long> g_failures{0};
CRITICAL_SECTION g_log_lock;
std::vector<std::string> g_log;
std::atomic<long> g_linger_rounds{0};
std::atomic<bool> g_stop{false};
volatile int g_zero = 0;
int *volatile g_low_address = reinterpret_cast<int *>(0x10);

void fail(const char *fmt, ...) {
    char buf[300];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_failures++;
    EnterCriticalSection(&g_log_lock);
    if (g_log.size() < 30) g_log.push_back(buf);
    LeaveCriticalSection(&g_log_lock);
}

Probe *current_probe() { return static_cast<Probe *>(TlsGetValue(g_tls)); }

// Where a caught fault resumes: straight back to the attempt that armed it.
[[noreturn]] __attribute__((noinline)) void resume_after_fault() {
    __builtin_longjmp(current_probe()->jump, 1);
}

bool catch_into(Probe *p, EXCEPTION_RECORD *rec, CONTEXT *ctx) {
    if (!p || !p->armed) return false;
    p->armed = false;
    p->code = rec->ExceptionCode;
    p->info0 = rec->NumberParameters > 0 ? rec->ExceptionInformation[0] : ~ULONG_PTR(0);
    p->info1 = rec->NumberParameters > 1 ? rec->ExceptionInformation[1] : ~ULONG_PTR(0);
    p->caught++;
    // Continue in resume_after_fault on a fresh, aligned stack slot below the fault.
#if defined(__x86_64__)
    ctx->Rsp = ((ctx->Rsp - 512) & ~DWORD64(15)) - 8;
    ctx->Rip = reinterpret_cast<DWORD64>(&resume_after_fault);
#else
    ctx->Esp = ((ctx->Esp - 512) & ~DWORD(15)) - 4;
    ctx->Eip = reinterpret_cast<DWORD>(&resume_after_fault);
#endif
    return true;
}

LONG CALLBACK vectored(EXCEPTION_POINTERS *ep) {
    Probe *p = current_probe();
    if (!p || p->mode != Mode::Vectored) return EXCEPTION_CONTINUE_SEARCH;
    return catch_into(p, ep->ExceptionRecord, ep->ContextRecord) ? EXCEPTION_CONTINUE_EXECUTION
                                                                  : EXCEPTION_CONTINUE_SEARCH;
}

#if defined(__i386__)
// Frame-based SEH: a registration record on the fs:[0] chain, as MSVC's __try builds it.
struct SehRecord {
    SehRecord *prev;
    void *handler;
};

extern "C" EXCEPTION_DISPOSITION __cdecl frame_handler(EXCEPTION_RECORD *rec, void *, CONTEXT *ctx, void *) {
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    Probe *p = current_probe();
    if (!p || p->mode != Mode::Frame) return ExceptionContinueSearch;
    return catch_into(p, rec, ctx) ? ExceptionContinueExecution : ExceptionContinueSearch;
}
#endif

__attribute__((noinline)) void trigger(Kind k, Probe *p) {
    const DWORD page = 4096;
    switch (k) {
    case Kind::ReadNull:
        (void)*static_cast<volatile int *>(g_low_address);
        break;
    case Kind::WriteReadOnly:
        *reinterpret_cast<volatile int *>(p->pages + 8) = 1;
        break;
    case Kind::ReadNoAccess:
        (void)*reinterpret_cast<volatile int *>(p->pages + page + 16);
        break;
    case Kind::GuardPage:
        (void)*reinterpret_cast<volatile int *>(p->pages + 2 * page);
        break;
    case Kind::DivideByZero: {
        volatile int n = 7;
        volatile int r = n / g_zero;
        (void)r;
        break;
    }
    case Kind::IllegalOp:
        __asm__ volatile("ud2");
        break;
    case Kind::Breakpoint:
        __asm__ volatile("int3");
        break;
    case Kind::Privileged:
        __asm__ volatile("hlt");
        break;
    case Kind::Raised: {
        ULONG_PTR arg = reinterpret_cast<ULONG_PTR>(p);
        RaiseException(0xE0517701, 0, 1, &arg);
        break;
    }
    }
}

// Raises one exception and catches it; false (with a logged reason) when it went wrong.
__attribute__((noinline)) bool attempt(Probe *p, const KindInfo &ki, Mode mode) {
    const DWORD page = 4096;
    p->code = 0;
    p->info0 = p->info1 = 0;
    p->mode = mode;
#if defined(__i386__)
    SehRecord reg;
    if (mode == Mode::Frame) {
        reg.handler = reinterpret_cast<void *>(&frame_handler);
        __asm__ volatile("movl %%fs:0, %0" : "=r"(reg.prev));
        __asm__ volatile("movl %0, %%fs:0" : : "r"(&reg) : "memory");
    }
#endif
    p->armed = true;
    if (__builtin_setjmp(p->jump) == 0) {
        trigger(ki.kind, p);
        p->armed = false;
    }
#if defined(__i386__)
    if (mode == Mode::Frame) __asm__ volatile("movl %0, %%fs:0" : : "r"(reg.prev) : "memory");
#endif
    const char *how = mode == Mode::Vectored ? "vectored" : "frame";
    if (p->code != ki.code) {
        fail("thread %lu, %s (%s handler): exception 0x%08lx, expected 0x%08lx", p->tid, ki.name, how,
             static_cast<unsigned long>(p->code), static_cast<unsigned long>(ki.code));
        return false;
    }
    ULONG_PTR want0 = 0, want1 = 0;
    bool check_info = true;
    switch (ki.kind) {
    case Kind::ReadNull: want0 = 0; want1 = 0x10; break;
    case Kind::WriteReadOnly: want0 = 1; want1 = reinterpret_cast<ULONG_PTR>(p->pages + 8); break;
    case Kind::ReadNoAccess: want0 = 0; want1 = reinterpret_cast<ULONG_PTR>(p->pages + page + 16); break;
    case Kind::GuardPage: want0 = 0; want1 = reinterpret_cast<ULONG_PTR>(p->pages + 2 * page); break;
    case Kind::Raised: want0 = reinterpret_cast<ULONG_PTR>(p); want1 = ~ULONG_PTR(0); break;
    default: check_info = false;
    }
    if (check_info && (p->info0 != want0 || p->info1 != want1)) {
        fail("thread %lu, %s (%s handler): parameters %#lx %#lx, expected %#lx %#lx", p->tid, ki.name, how,
             static_cast<unsigned long>(p->info0), static_cast<unsigned long>(p->info1),
             static_cast<unsigned long>(want0), static_cast<unsigned long>(want1));
        return false;
    }
    if (ki.kind == Kind::GuardPage) {
        // The guard is gone after the first touch; set it again for the next round.
        if (*reinterpret_cast<volatile int *>(p->pages + 2 * page) != 0)
            fail("thread %lu: the guard page reads non-zero", p->tid);
        DWORD old;
        if (!VirtualProtect(p->pages + 2 * page, page, PAGE_READWRITE | PAGE_GUARD, &old) || old != PAGE_READWRITE) {
            fail("thread %lu: the guard page was not cleared by the fault (protection %#lx)", p->tid, old);
            return false;
        }
    }
    return true;
}

bool setup_probe(Probe *p) {
    const DWORD page = 4096;
    p->tid = GetCurrentThreadId();
    p->pages = static_cast<char *>(VirtualAlloc(nullptr, 3 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    if (!p->pages || !VirtualProtect(p->pages, page, PAGE_READONLY, &old) ||
        !VirtualProtect(p->pages + page, page, PAGE_NOACCESS, &old) ||
        !VirtualProtect(p->pages + 2 * page, page, PAGE_READWRITE | PAGE_GUARD, &old)) {
        fail("thread %lu: could not set up its pages (error %lu)", p->tid, GetLastError());
        return false;
    }
    if (!TlsSetValue(g_tls, p)) {
        fail("thread %lu: TlsSetValue failed", p->tid);
        return false;
    }
    return true;
}

// The TEB as the segment register finds it (NT_TIB.Self).
NT_TIB *current_tib() {
    NT_TIB *tib;
#if defined(__x86_64__)
    __asm__ volatile("movq %%gs:0x30, %0" : "=r"(tib));
#else
    __asm__ volatile("movl %%fs:0x18, %0" : "=r"(tib));
#endif
    return tib;
}

// The thread's own identity as the TEB reports it, checked against what it was at start.
bool identity_holds(Probe *p, DWORD expected_tid) {
    NT_TIB *tib = current_tib();
    char here = 0;
    if (GetCurrentThreadId() != expected_tid || current_probe() != p ||
        static_cast<void *>(&here) >= tib->StackBase || static_cast<void *>(&here) < tib->StackLimit) {
        fail("thread %lu: sees thread id %lu, TLS %p (own %p), stack %p outside %p..%p", expected_tid,
             GetCurrentThreadId(), static_cast<void *>(current_probe()), static_cast<void *>(p),
             static_cast<void *>(&here), tib->StackLimit, tib->StackBase);
        return false;
    }
    return true;
}

// Calls into the Unix side of wine: file I/O on a file of the thread's own, and an event.
bool unix_side_round(DWORD tid, int round) {
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, dir)) return fail("thread %lu: GetTempPathW failed", tid), false;
    swprintf(path, MAX_PATH, L"%lsqv-win32env-%lu-%lu.tmp", dir, GetCurrentProcessId(), tid);
    HANDLE f = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (f == INVALID_HANDLE_VALUE) return fail("thread %lu: CreateFileW failed (%lu)", tid, GetLastError()), false;
    char out[64], in[64] = {};
    int n = snprintf(out, sizeof out, "thread %lu round %d", tid, round);
    DWORD done = 0;
    bool ok = WriteFile(f, out, n, &done, nullptr) && done == DWORD(n) &&
              SetFilePointer(f, 0, nullptr, FILE_BEGIN) == 0 && ReadFile(f, in, n, &done, nullptr) &&
              done == DWORD(n) && memcmp(in, out, n) == 0;
    CloseHandle(f);
    if (!ok) return fail("thread %lu: file round trip failed (%lu)", tid, GetLastError()), false;
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ok = e && SetEvent(e) && WaitForSingleObject(e, 5000) == WAIT_OBJECT_0 &&
         WaitForSingleObject(e, 0) == WAIT_TIMEOUT;
    if (e) CloseHandle(e);
    if (!ok) return fail("thread %lu: event round trip failed", tid), false;
    return true;
}

struct Worker {
    Probe probe;
    DWORD tid = 0;  // as CreateThread reported it
    int rounds = 0;
    HANDLE handle = nullptr;
};

DWORD WINAPI worker_main(void *arg) {
    Worker *w = static_cast<Worker *>(arg);
    Probe *p = &w->probe;
    if (!setup_probe(p)) return 1;
    if (p->tid != w->tid) fail("thread %lu: GetCurrentThreadId says %lu", w->tid, p->tid);
    for (int r = 0; r < w->rounds && g_failures < 20; r++) {
        for (const KindInfo &ki : kKinds) {
            attempt(p, ki, Mode::Vectored);
#if defined(__i386__)
            attempt(p, ki, Mode::Frame);
#endif
            if (!identity_holds(p, w->tid)) break;
        }
        try {
            throw std::runtime_error("round " + std::to_string(r));
        } catch (const std::exception &e) {
            if (std::string(e.what()) != "round " + std::to_string(r)) fail("thread %lu: C++ exception garbled", w->tid);
        }
        unix_side_round(w->tid, r);
        Sleep(r % 3);
    }
    return 0;
}

// Keeps faulting until the process exits under it.
DWORD WINAPI linger_main(void *arg) {
    Probe *p = static_cast<Probe *>(arg);
    if (!setup_probe(p)) return 1;
    for (;;) {
        attempt(p, kKinds[0], Mode::Vectored);
        attempt(p, kKinds[1], Mode::Vectored);
        g_linger_rounds++;
        Sleep(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const int threads = 6;
    const int rounds = argc > 1 ? atoi(argv[1]) : 25;
    setvbuf(stdout, nullptr, _IONBF, 0);
    InitializeCriticalSection(&g_log_lock);
    g_tls = TlsAlloc();
    if (g_tls == TLS_OUT_OF_INDEXES || !AddVectoredExceptionHandler(1, vectored)) {
        printf("win32env: FAILED: no TLS slot or vectored handler\n");
        return 1;
    }

    // The main thread takes part too, once, before the others start.
    Probe main_probe;
    if (setup_probe(&main_probe))
        for (const KindInfo &ki : kKinds) attempt(&main_probe, ki, Mode::Vectored);

    std::vector<Worker> workers(threads);
    std::vector<HANDLE> handles;
    for (Worker &w : workers) {
        w.rounds = rounds;
        // Suspended, so that the id CreateThread reports is known before the thread runs.
        w.handle = CreateThread(nullptr, 0, worker_main, &w, CREATE_SUSPENDED, &w.tid);
        if (!w.handle) {
            printf("win32env: FAILED: CreateThread (%lu)\n", GetLastError());
            return 1;
        }
        handles.push_back(w.handle);
    }
    for (HANDLE h : handles) ResumeThread(h);
    static Probe linger_probe;  // outlives main: the thread is still running at exit
    HANDLE linger = CreateThread(nullptr, 0, linger_main, &linger_probe, 0, nullptr);

    DWORD waited = WaitForMultipleObjects(DWORD(handles.size()), handles.data(), TRUE, 120000);
    if (waited == WAIT_TIMEOUT) fail("the workers did not finish within 120 s");
    for (Worker &w : workers) {
        DWORD rc = 1;
        if (GetExitCodeThread(w.handle, &rc) && rc != 0 && rc != STILL_ACTIVE) fail("thread %lu exited with %lu", w.tid, rc);
    }
    for (int i = 0; i < 500 && g_linger_rounds < 3; i++) Sleep(10);
    if (!linger || g_linger_rounds < 3) fail("the lingering thread is not running");
    if (identity_holds(&main_probe, main_probe.tid) == false) fail("main thread identity lost");

    long caught = main_probe.caught + linger_probe.caught;
    for (Worker &w : workers) caught += w.probe.caught;
    const int bits = int(sizeof(void *) * 8);
    if (g_failures) {
        printf("win32env: FAILED (%d-bit): %ld problem(s)\n", bits, g_failures.load());
        EnterCriticalSection(&g_log_lock);
        for (const std::string &line : g_log) printf("  %s\n", line.c_str());
        LeaveCriticalSection(&g_log_lock);
        return 1;
    }
    printf("win32env: ok (%d-bit): %d threads x %d rounds, %ld exceptions caught; exiting with a thread still running\n",
           bits, threads, rounds, caught);
    return 0;  // ExitProcess with the lingering thread in the middle of its faults
}
