#include "platform/DocumentsLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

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
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return Outcome::InUse;
        if (error) *error = path.string() + ": " + std::strerror(e);
        return Outcome::Failed;
    }
    if (lock) lock->reset(new DocumentsLock(fd));
    return Outcome::Taken;
}

DocumentsLock::~DocumentsLock() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace platform
