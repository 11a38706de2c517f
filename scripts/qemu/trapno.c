// Preloaded into the 32-bit Wine loader when it runs under qemu-user (scripts/qemu/wine).
//
// qemu hands a fault in 32-bit code to the program's signal handler with the trap number of the
// signal frame set to -1. Wine's handlers choose the Windows exception from that number, so
// every access violation would be raised as an illegal instruction: exception handlers,
// IsBadWritePtr and guard pages would misbehave. This library wraps sigaction so that the
// handlers of the fault signals first see the trap number the kernel would have given.
//
// Built with gcc -m32 -nostdlib -ffreestanding, as the host need not have a 32-bit C library
// for development; sigaction, dlsym and unsetenv come from the C library that the loader links.

#define RTLD_NEXT ((void*)-1)
#define SA_SIGINFO 4
#define SI_KERNEL 0x80
#define SIG_IGN_VALUE 1

enum { kSigIll = 4, kSigTrap = 5, kSigBus = 7, kSigFpe = 8, kSigSegv = 11, kSignals = 65 };

// x86 trap numbers, as the kernel stores them in the signal frame.
enum {
    kTrapDivide = 0,
    kTrapDebug = 1,
    kTrapBreakpoint = 3,
    kTrapOverflow = 4,
    kTrapInvalidOpcode = 6,
    kTrapProtection = 13,
    kTrapPage = 14,
    kTrapFpu = 16,
    kTrapAlignment = 17,
};

// glibc's struct sigaction on i386.
struct i386_sigaction {
    void* handler;
    unsigned int mask[32];
    int flags;
    void (*restorer)(void);
};

// The head of siginfo_t.
struct i386_siginfo {
    int signo;
    int error;
    int code;
};

// i386 ucontext_t: uc_flags, uc_link and uc_stack (three words), then the general registers.
enum { kGregsOffset = 20, kRegTrapno = 12 };

typedef void (*info_handler)(int, struct i386_siginfo*, void*);
typedef int (*sigaction_function)(int, const struct i386_sigaction*, struct i386_sigaction*);

extern void* dlsym(void* handle, const char* name);
extern int unsetenv(const char* name);

static info_handler wrapped[kSignals];

static int trap_for(int signal, int code) {
    switch (signal) {
        case kSigSegv: return code == SI_KERNEL ? kTrapProtection : kTrapPage;
        case kSigIll: return kTrapInvalidOpcode;
        case kSigBus: return code == 1 /* BUS_ADRALN */ ? kTrapAlignment : kTrapPage;
        case kSigFpe:
            if (code == 1 /* FPE_INTDIV */) return kTrapDivide;
            if (code == 2 /* FPE_INTOVF */) return kTrapOverflow;
            return kTrapFpu;
        case kSigTrap: return code == SI_KERNEL ? kTrapBreakpoint : kTrapDebug;
        default: return -1;
    }
}

static void fill_in_trapno(int signal, struct i386_siginfo* info, void* context) {
    int* gregs = (int*)((char*)context + kGregsOffset);
    if (gregs[kRegTrapno] == -1) gregs[kRegTrapno] = trap_for(signal, info->code);
    wrapped[signal](signal, info, context);
}

static int is_fault_signal(int signal) {
    return signal == kSigSegv || signal == kSigIll || signal == kSigBus || signal == kSigFpe ||
           signal == kSigTrap;
}

int sigaction(int signal, const struct i386_sigaction* action, struct i386_sigaction* old) {
    static sigaction_function real;
    if (!real) real = (sigaction_function)dlsym(RTLD_NEXT, "sigaction");
    if (signal <= 0 || signal >= kSignals || !is_fault_signal(signal)) {
        return real(signal, action, old);
    }

    const info_handler previous = wrapped[signal];
    struct i386_sigaction replacement;
    const struct i386_sigaction* installed = action;
    if (action && (action->flags & SA_SIGINFO) &&
        (unsigned long)action->handler > SIG_IGN_VALUE) {
        replacement = *action;
        replacement.handler = (void*)fill_in_trapno;
        installed = &replacement;
    }
    if (action) wrapped[signal] = installed == action ? 0 : (info_handler)action->handler;

    const int result = real(signal, installed, old);
    if (result != 0) {
        wrapped[signal] = previous;
    } else if (old && old->handler == (void*)fill_in_trapno) {
        old->handler = (void*)previous;
    }
    return result;
}

// Wine passes its environment on to the processes it starts, 64-bit ones among them, whose
// dynamic loader would complain about a 32-bit library; scripts/qemu/wine sets it again for
// every 32-bit one.
__attribute__((constructor)) static void forget_preload(void) { unsetenv("LD_PRELOAD"); }
