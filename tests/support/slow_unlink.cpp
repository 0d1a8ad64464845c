// Preloaded into the real program by tests (LD_PRELOAD) to make its storage slow at removing files, as a worn flash
// card is: every unlink and unlinkat waits BRINDLE_TEST_UNLINK_MS milliseconds before it is done. Also, with
// BRINDLE_TEST_SNAPSHOT_RENAME_MS, a renameat that puts a written file in place under a name ending ".snapshot"
// waits that long first, so that a test can end the program while the product snapshot is being written.

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void waitMs(long ms) {
    if (ms <= 0) return;
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {}
}

void slowDown() {
    static const long ms = [] {
        const char* v = std::getenv("BRINDLE_TEST_UNLINK_MS");
        return v ? std::strtol(v, nullptr, 10) : 0L;
    }();
    waitMs(ms);
}

}  // namespace

extern "C" int unlink(const char* path) {
    using Fn = int (*)(const char*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "unlink"));
    slowDown();
    return real(path);
}

extern "C" int unlinkat(int dirfd, const char* path, int flags) {
    using Fn = int (*)(int, const char*, int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "unlinkat"));
    slowDown();
    return real(dirfd, path, flags);
}

extern "C" int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    using Fn = int (*)(int, const char*, int, const char*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "renameat"));
    static const long ms = [] {
        const char* v = std::getenv("BRINDLE_TEST_SNAPSHOT_RENAME_MS");
        return v ? std::strtol(v, nullptr, 10) : 0L;
    }();
    const std::size_t n = std::strlen(newpath);
    if (n >= 9 && std::strcmp(newpath + n - 9, ".snapshot") == 0) waitMs(ms);
    return real(olddirfd, oldpath, newdirfd, newpath);
}
