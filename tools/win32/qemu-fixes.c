/*
 * qemu-fixes: an LD_PRELOAD library that makes 32-bit wine reliable under qemu-user
 * (qemu-i386 7.2 on an x86_64 machine that cannot run 32-bit code itself).
 *
 * Four things about qemu's user mode break wine, three bugs of qemu 7.2 and its speed;
 * each part below answers one:
 *   1. mmap(MAP_FIXED_NOREPLACE) is taken as a mere hint: the block lands elsewhere.
 *   2. Signal frames carry trapno -1, so wine sees every fault as an illegal instruction.
 *   3. All threads share one GDT, so per-thread segment bases set with set_thread_area
 *      (wine's %fs for the TEB, glibc's %gs for its thread pointer) leak between threads.
 *   4. Leaving a process costs a flush of the whole translation cache, long enough for
 *      the wineserver to kill a process that has already finished.
 *
 * Built twice from this file: with gcc -m32 for i386 processes, and for x86_64, where
 * everything is left out. The empty twin lets one LD_PRELOAD='<dir>/$LIB/qemu-fixes.so'
 * serve both kinds of process (qemu itself, the wineserver and the shell tools are x86_64).
 */
#if defined(__i386__) && defined(__linux__)

#define _GNU_SOURCE
#include <asm/ldt.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

#define EXPORT __attribute__((visibility("default")))

static void *(*real_mmap)(void *, size_t, int, int, int, off_t);
static void *(*real_mmap64)(void *, size_t, int, int, int, off64_t);
static long (*real_syscall)(long, ...);
static int (*real_sigaction)(int, const struct sigaction *, struct sigaction *);
static int (*real_pthread_create)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

/* QV_QEMU_FIXES_OFF=mmap,trapno,segments,exit switches parts off, to see what each one
 * is still needed for on a newer qemu. */
static int fix_mmap = 1, fix_trapno = 1, fix_segments = 1, fix_exit = 1;
static void (*real_exit)(int);
static void (*real__exit)(int);

static void complain(const char *what)
{
    /* stderr may be anything in a wine process; write(2) is safe everywhere. */
    static const char tag[] = "qemu-fixes: ";
    ssize_t r = write(2, tag, sizeof tag - 1);
    r = write(2, what, strlen(what));
    r = write(2, "\n", 1);
    (void)r;
}

static void *next_symbol(const char *name)
{
    void *p = dlsym(RTLD_NEXT, name);
    if (!p) {
        complain("a libc symbol is missing; giving up");
        complain(name);
        abort();
    }
    return p;
}

/* ---- 1. MAP_FIXED_NOREPLACE ------------------------------------------------------------
 * Linux either maps at the asked address or fails with EEXIST. qemu maps somewhere else
 * and succeeds; wine then keeps the stray block as reserved memory, one of them covers
 * KUSER_SHARED_DATA (0x7ffe0000) and start-up fails after tens of thousands of retries.
 * Give wine the kernel's answer. */

static void *noreplace_result(void *got, void *asked, size_t len, int flags)
{
    if (got != MAP_FAILED && (flags & MAP_FIXED_NOREPLACE) && !(flags & MAP_FIXED) && got != asked) {
        munmap(got, len);
        errno = EEXIST;
        return MAP_FAILED;
    }
    return got;
}

EXPORT void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off)
{
    void *p = real_mmap(addr, len, prot, flags, fd, off);
    return fix_mmap ? noreplace_result(p, addr, len, flags) : p;
}

EXPORT void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t off)
{
    void *p = real_mmap64(addr, len, prot, flags, fd, off);
    return fix_mmap ? noreplace_result(p, addr, len, flags) : p;
}

/* ---- 2. trapno in signal frames -------------------------------------------------------
 * wine's i386 fault handlers decide the exception from the trap number in the signal
 * context (page fault -> access violation or guard page, divide error, int3 ...). qemu
 * leaves it at -1, so every access violation turned into an illegal instruction. Wrap
 * the handlers wine installs and rebuild the trap number from the signal and si_code,
 * as the kernel would have reported it. The error code qemu does fill in (write bit of a
 * page fault, the vector of a faulting `int n`), so it is left alone. */

enum {
    TRAP_DIVIDE = 0, TRAP_DEBUG = 1, TRAP_BREAKPOINT = 3, TRAP_OVERFLOW = 4, TRAP_INVALID_OP = 6,
    TRAP_PROTECTION = 13, TRAP_PAGE_FAULT = 14, TRAP_FPU = 16, TRAP_ALIGNMENT = 17
};

static int trap_from_siginfo(int sig, const siginfo_t *si)
{
    switch (sig) {
    case SIGSEGV:
        /* A fault on a page; SI_KERNEL is what a general protection fault gives
         * (privileged instruction, `int n` without a gate, bad selector). */
        if (si->si_code == SI_KERNEL) return TRAP_PROTECTION;
        if (si->si_code > 0) return TRAP_PAGE_FAULT;
        return -1;
    case SIGBUS:
        return si->si_code == BUS_ADRALN ? TRAP_ALIGNMENT : TRAP_PAGE_FAULT;
    case SIGILL:
        return TRAP_INVALID_OP;
    case SIGFPE:
        if (si->si_code == FPE_INTDIV) return TRAP_DIVIDE;
        if (si->si_code == FPE_INTOVF) return TRAP_OVERFLOW;
        return TRAP_FPU;
    case SIGTRAP:
        /* int3 is reported with SI_KERNEL, single steps and debug registers with TRAP_*. */
        return si->si_code == SI_KERNEL ? TRAP_BREAKPOINT : TRAP_DEBUG;
    }
    return -1;
}

static int wrapped(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP;
}

/* The handler wine asked for, per signal; read in the signal handler, so plain words. */
static void (*volatile wine_handler[NSIG])(int, siginfo_t *, void *);

static void fault_entry(int sig, siginfo_t *si, void *ctx)
{
    ucontext_t *uc = ctx;
    if ((int)uc->uc_mcontext.gregs[REG_TRAPNO] < 0) {
        int trap = trap_from_siginfo(sig, si);
        if (trap >= 0) uc->uc_mcontext.gregs[REG_TRAPNO] = trap;
    }
    void (*h)(int, siginfo_t *, void *) = wine_handler[sig];
    if (h) {
        h(sig, si, ctx);
        return;
    }
    /* The handler went away while this signal was on its way: take the default action. */
    signal(sig, SIG_DFL);
    raise(sig);
}

EXPORT int sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
    if (!fix_trapno || sig <= 0 || sig >= NSIG || !wrapped(sig)) return real_sigaction(sig, act, old);

    void (*before)(int, siginfo_t *, void *) = wine_handler[sig];
    int rc;
    if (act && (act->sa_flags & SA_SIGINFO) && act->sa_sigaction) {
        struct sigaction mine = *act;
        mine.sa_sigaction = fault_entry;
        wine_handler[sig] = act->sa_sigaction;
        rc = real_sigaction(sig, &mine, old);
        if (rc != 0) wine_handler[sig] = before;
    } else {
        rc = real_sigaction(sig, act, old);
        if (rc == 0 && act) wine_handler[sig] = NULL;
    }
    /* Callers see the handler they installed, never ours. */
    if (rc == 0 && old && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == fault_entry)
        old->sa_sigaction = before;
    return rc;
}

/* ---- 3. per-thread segment bases ------------------------------------------------------
 * In qemu every thread reads the same GDT, so a thread that reloads a segment register
 * (wine does on every switch between Windows and Unix code, qemu on every sigreturn) gets
 * the base the last thread wrote: another thread's TEB in %fs, another thread's glibc
 * thread pointer in %gs (stack-smashing reports, "Bad file descriptor" from the wine
 * client, crashes at shutdown). LDT entries are per process too, but each thread can
 * have its own entry, so nothing is overwritten:
 *  - wine's request for a GDT slot is refused; it then gives each thread an LDT
 *    selector for %fs on its own;
 *  - %gs gets an LDT entry per thread here, in the main thread at load time and in
 *    every new thread before its start routine runs (pthread_create is wrapped).
 * wine takes its LDT entries from 512 up once %gs is an LDT selector (seen: 512, 513 ...);
 * ours come from below, and a clash is reported. */

#define GS_FIRST_ENTRY 1
#define GS_LAST_ENTRY 511

static pthread_mutex_t gs_lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned char gs_used[GS_LAST_ENTRY + 1];
static int gs_next = GS_FIRST_ENTRY;
static pthread_key_t gs_key;
static unsigned short glibc_gs; /* glibc's GDT selector for %gs, as the main thread had it */
static pthread_mutex_t create_lock = PTHREAD_MUTEX_INITIALIZER;

static unsigned short get_gs(void)
{
    unsigned short gs;
    __asm__ volatile("movw %%gs, %0" : "=r"(gs));
    return gs;
}

static void set_gs(unsigned short sel)
{
    __asm__ volatile("movw %0, %%gs" : : "r"(sel) : "memory");
}

/* glibc's thread control block starts with a pointer to itself; the cached %gs base is
 * right as long as %gs was not reloaded from a stale descriptor. */
static uint32_t own_tcb(void)
{
    uint32_t tcb;
    __asm__ volatile("movl %%gs:0, %0" : "=r"(tcb));
    return tcb;
}

static void tls_descriptor(struct user_desc *d, unsigned entry, uint32_t base)
{
    memset(d, 0, sizeof *d);
    d->entry_number = entry;
    d->base_addr = base;
    d->limit = 0xfffff;
    d->seg_32bit = 1;
    d->limit_in_pages = 1;
    d->useable = 1;
}

static int gs_alloc(void)
{
    /* Round robin: a freed entry is reused last, long after its thread has died
     * (glibc still runs on %gs after the key destructors). */
    int found = -1;
    pthread_mutex_lock(&gs_lock);
    for (int n = 0; n <= GS_LAST_ENTRY - GS_FIRST_ENTRY; n++) {
        int e = gs_next;
        gs_next = e == GS_LAST_ENTRY ? GS_FIRST_ENTRY : e + 1;
        if (!gs_used[e]) {
            gs_used[e] = 1;
            found = e;
            break;
        }
    }
    pthread_mutex_unlock(&gs_lock);
    return found;
}

static void gs_free(void *entry)
{
    pthread_mutex_lock(&gs_lock);
    gs_used[(uintptr_t)entry] = 0;
    pthread_mutex_unlock(&gs_lock);
}

/* Moves the calling thread's %gs to an LDT entry of its own; returns the entry, 0 when
 * it already has one, -1 when it has to stay in the shared GDT. */
static int own_gs_entry(void)
{
    if (get_gs() & 4) return 0;
    uint32_t tcb = own_tcb();
    int entry = gs_alloc();
    if (entry < 0) {
        complain("no free LDT entry for a thread's %gs");
        return -1;
    }
    struct user_desc d;
    tls_descriptor(&d, (unsigned)entry, tcb);
    if (real_syscall(SYS_modify_ldt, 0x11, &d, sizeof d) != 0) {
        gs_free((void *)(uintptr_t)entry);
        complain("modify_ldt failed; %gs stays in the shared GDT");
        return -1;
    }
    set_gs((unsigned short)((entry << 3) | 7)); /* LDT, ring 3 */
    return entry;
}

struct start {
    void *(*fn)(void *);
    void *arg;
    sigset_t mask;
};

static void *thread_entry(void *p)
{
    struct start s = *(struct start *)p;
    free(p);
    int entry = own_gs_entry();
    if (entry > 0) pthread_setspecific(gs_key, (void *)(uintptr_t)entry);
    /* Signals stayed blocked until %gs was safe to reload. */
    pthread_sigmask(SIG_SETMASK, &s.mask, NULL);
    return s.fn(s.arg);
}

/* glibc gives the new thread its thread pointer through clone(CLONE_SETTLS) in the GDT
 * entry that the creating thread's %gs names, and qemu then loads the creator's selector
 * into the child. So around the real pthread_create the creator goes back to glibc's GDT
 * selector, with the GDT entry rewritten to its own base first; the child then starts
 * with its own base in that entry and moves to an LDT entry before anything reloads %gs.
 * Thread creation is serialised so that no other creator rewrites the entry meanwhile,
 * and signals stay blocked (in the creator and, inherited, in the child) because a
 * signal return reloads the segment registers. */
EXPORT int pthread_create(pthread_t *t, const pthread_attr_t *attr, void *(*fn)(void *), void *arg)
{
    if (!fix_segments) return real_pthread_create(t, attr, fn, arg);
    struct start *s = malloc(sizeof *s);
    if (!s) return EAGAIN;
    s->fn = fn;
    s->arg = arg;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    s->mask = old;

    pthread_mutex_lock(&create_lock);
    unsigned short mine = get_gs();
    int switched = 0;
    if ((mine & 4) && glibc_gs) {
        struct user_desc d;
        tls_descriptor(&d, glibc_gs >> 3, own_tcb());
        if (real_syscall(SYS_set_thread_area, &d) == 0) {
            set_gs(glibc_gs);
            switched = 1;
        }
    }
    int rc = real_pthread_create(t, attr, thread_entry, s);
    if (switched) set_gs(mine);
    pthread_mutex_unlock(&create_lock);

    if (rc != 0) free(s);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    return rc;
}

EXPORT long syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    long a1 = va_arg(ap, long), a2 = va_arg(ap, long), a3 = va_arg(ap, long);
    long a4 = va_arg(ap, long), a5 = va_arg(ap, long), a6 = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_set_thread_area && fix_segments) {
        errno = ENOSYS;
        return -1;
    }
    if (number == SYS_modify_ldt && fix_segments && (a1 == 1 || a1 == 0x11) && a2) {
        unsigned entry = ((const struct user_desc *)a2)->entry_number;
        if (entry >= GS_FIRST_ENTRY && entry <= GS_LAST_ENTRY)
            complain("wine writes an LDT entry kept for the threads' %gs");
    }
    return real_syscall(number, a1, a2, a3, a4, a5, a6);
}

/* ---- 4. slow exit ---------------------------------------------------------------------
 * qemu's exit_group and last-thread exit first flush the whole translation cache (its
 * plugin shutdown does, plugins or not): measured for a wine process, 0.36 s to over
 * 0.5 s of CPU between the guest's exit_group and the real one, on a loaded machine.
 * The wineserver gives a process half a second
 * from its last goodbye to be gone and then kills it, so test programs that had passed
 * ended killed (status 137) on a busy machine. execve does not go through that path: the
 * process becomes a native shell that exits at once with the same status. */

extern char **environ;

__attribute__((noreturn)) static void leave(int status)
{
    char code[8];
    /* A failure must not wrap round to 0. */
    snprintf(code, sizeof code, "%d", status != 0 && (status & 0xff) == 0 ? 1 : status & 0xff);
    char *argv[] = {"sh", "-c", "exit $0", code, NULL};
    real_syscall(SYS_execve, "/bin/sh", argv, environ);
    real_syscall(SYS_exit_group, status);
    for (;;) pause();
}

EXPORT void exit(int status)
{
    /* atexit handlers and library destructors are of no use to a wine process that is
     * leaving; stdio is all that must not be lost. */
    if (!fix_exit) real_exit(status);
    fflush(NULL);
    leave(status);
}

EXPORT void _exit(int status)
{
    if (!fix_exit) real__exit(status);
    leave(status);
}

__attribute__((constructor)) static void init(void)
{
    real_mmap = next_symbol("mmap");
    real_mmap64 = next_symbol("mmap64");
    real_syscall = next_symbol("syscall");
    real_sigaction = next_symbol("sigaction");
    real_pthread_create = next_symbol("pthread_create");
    real_exit = next_symbol("exit");
    real__exit = next_symbol("_exit");
    /* The binfmt handler preloads this into every i386 program; only wine needs it. */
    char exe[256];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    const char *base = strrchr(exe, '/');
    base = base ? base + 1 : exe;
    if (strcmp(base, "wine") != 0 && strcmp(base, "wine-preloader") != 0) {
        fix_mmap = fix_trapno = fix_segments = fix_exit = 0;
        return;
    }
    const char *off = getenv("QV_QEMU_FIXES_OFF");
    if (off) {
        fix_mmap = !strstr(off, "mmap");
        fix_trapno = !strstr(off, "trapno");
        fix_segments = !strstr(off, "segments");
        fix_exit = !strstr(off, "exit");
    }
    pthread_key_create(&gs_key, gs_free);
    /* Before wine looks at %gs and before any thread exists. */
    glibc_gs = get_gs();
    if (glibc_gs & 4) glibc_gs = 0;
    if (fix_segments) own_gs_entry();
}

#endif
