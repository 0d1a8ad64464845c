#include "platform/os/DocumentsLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

// One open lock file of this process, shared by every DocumentsLock of its folder; the lock goes with the last.
struct DocumentsLock::Held {
    int fd = -1;
    std::pair<dev_t, ino_t> file;
    ~Held();
};

namespace {

std::mutex g_heldMutex;
// The locks this process holds, by the lock file's device and inode.
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<DocumentsLock::Held>> g_held;

}  // namespace

DocumentsLock::Held::~Held() {
    {
        std::lock_guard lock(g_heldMutex);
        auto it = g_held.find(file);
        if (it != g_held.end() && it->second.expired()) g_held.erase(it);
    }
    if (fd >= 0) ::close(fd);
}

DocumentsLock::Outcome DocumentsLock::take(const std::filesystem::path& folder, std::unique_ptr<DocumentsLock>* lock,
                                           std::string* error) {
    const auto path = folder / kFileName;
    // Never through a link, never inherited by the programs the app starts (the decoder, the mail program), which
    // would otherwise keep the folder locked after the app is gone.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (error) *error = path.string() + ": " + std::strerror(errno);
        return Outcome::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = path.string() + " is not a regular file";
        return Outcome::Failed;
    }
    const std::pair<dev_t, ino_t> file{st.st_dev, st.st_ino};

    std::shared_ptr<Held> held;
    {
        std::lock_guard guard(g_heldMutex);
        held = g_held[file].lock();
        if (held) {
            ::close(fd);
        } else {
            int rc;
            do {
                rc = ::flock(fd, LOCK_EX | LOCK_NB);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                const int e = errno;
                ::close(fd);
                g_held.erase(file);
                if (e == EWOULDBLOCK) return Outcome::InUse;
                if (error) *error = path.string() + ": " + std::strerror(e);
                return Outcome::Failed;
            }
            held = std::make_shared<Held>();
            held->fd = fd;
            held->file = file;
            g_held[file] = held;
        }
    }
    // Out of the registry's lock: a lock given up here (one *lock held before) takes it again as it goes.
    if (lock) lock->reset(new DocumentsLock(std::move(held)));
    return Outcome::Taken;
}

DocumentsLock::~DocumentsLock() = default;

}  // namespace platform
