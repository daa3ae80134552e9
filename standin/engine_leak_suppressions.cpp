// LeakSanitizer's defaults, linked into every program of an address-sanitized build.
// The unicorn 2.1.1 engine leaves one 32-byte block per engine unfreed after
// uc_close (allocated when the engine first maps memory or runs); the stand-in keeps
// its engines for the process's life, so that is a few blocks per process, not a
// growing loss. Only allocations made inside the engine's library are suppressed:
// leaks of the project's own code are still reported (an engine the stand-in forgot
// to close would be hidden with the engine's block). The suppression names the
// library, so the build keeps it loaded to the end (quon.so is linked -z nodelete).
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_options();

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libunicorn.so\n";
}

// Programs whose standard error the tests compare must not gain a list of the
// suppressions used.
extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}
