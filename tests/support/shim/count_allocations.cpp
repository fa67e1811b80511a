// Preloaded into the real program: counts heap allocations made after the
// first frame file appeared, and writes the count each time a frame file
// is renamed into place, to the file KELMO_COUNT_ALLOCATIONS_TO names.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

// The C library's own allocators, under names not replaced here, so the replacements below can
// reach them without calling themselves.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);

namespace {
// Both atomics are initialised at compile time, so allocations made before any constructor runs
// can already use them.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
int reportFile = -1;

void Count() {
    // Relaxed order is enough, as only the total matters and no other data depends on it.
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}

extern "C" void* calloc(size_t n, size_t size) {
    Count();
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t n) {
    Count();
    return __libc_realloc(p, n);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t n) {
    Count();
    *out = __libc_memalign(alignment, n);
    return *out ? 0 : 12;
}

extern "C" void* aligned_alloc(size_t alignment, size_t n) {
    Count();
    return __libc_memalign(alignment, n);
}

extern "C" int rename(const char* from, const char* to) {
    // Calling rename here would come straight back to this function, so renameat does the work.
    const int result = renameat(AT_FDCWD, from, AT_FDCWD, to);
    if (!counting.load()) {
        const char* path = getenv("KELMO_COUNT_ALLOCATIONS_TO");
        if (path) reportFile = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Switched on after the report file is opened, so setting up is not counted. Without the
        // variable, reportFile stays -1 and nothing is written.
        counting.store(true);
    }
    if (reportFile >= 0) {
        char text[32];
        const int n = snprintf(text, sizeof text, "%ld\n", allocations.load());
        // Each report overwrites the last from offset 0 and the file is cut to its length, so it
        // holds one number.
        if (pwrite(reportFile, text, static_cast<size_t>(n), 0) < 0) return result;
        if (ftruncate(reportFile, n) != 0) return result;
    }
    return result;
}
