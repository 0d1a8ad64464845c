/*
 * Reads and writes whole files and offers the same by name inside one documents folder. The
 * Documents methods that take a name first pass it through pathFor, which refuses names that are
 * not plain relative paths, and then work on the resulting path. Replacing a file goes through
 * writeFileAtomically, while append writes straight into the existing file. Failures come back as
 * false or nullopt, with the reason in error where the function takes one.
 */
#include "platform/Documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) { return std::strerror(err); }

// write may accept fewer bytes than asked, so the loop goes on from where it stopped. On failure
// errno is left for the caller, and part of the data may already be in the file.
bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Takes the lowest four bits first: a number ending in 0x2f gives a suffix starting with "f2".
// Twelve digits use 48 of the 64 bits.
std::string randomSuffix() {
    static std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string s;
    auto v = rng();
    for (int i = 0; i < 12; ++i) {
        s += hex[v & 15];
        v >>= 4;
    }
    return s;
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

bool writeFileAtomically(const fs::path& path, std::string_view data, mode_t mode, std::string* error) {
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + randomSuffix());
    // O_EXCL makes the open fail if the temporary name is already taken, so another writer's file
    // is not overwritten.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        setError(error, errnoText(errno));
        return false;
    }
    // The data is flushed before the rename; otherwise a crash could leave the final name pointing
    // at incomplete contents.
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    // Saved at once, since close and unlink may change errno. A close error counts only if nothing
    // failed earlier, so the first cause is the one reported.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        setError(error, errnoText(err));
        return false;
    }
    // The rename is durable only once the folder itself is flushed.
    int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place by now, so a failure to open or flush the folder does not
    // turn the result into false.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Reads until end of file rather than asking for the size first. An empty file gives an empty
// string, and nullopt means an error.
std::optional<std::string> readWholeFile(const fs::path& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, errnoText(errno));
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, errnoText(errno));
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Documents::Documents(fs::path root) : m_root(std::move(root)) {}

fs::path Documents::defaultRoot() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "brindle";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".local" / "share" / "brindle";
}

bool Documents::prepare(std::string* error) {
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(m_root, ec);
    if (ec) {
        setError(error, ec.message());
        return false;
    }
    if (!fs::is_directory(m_root, ec)) {
        setError(error, "not a folder");
        return false;
    }
    // Creating or renaming entries in a folder needs both write and search permission on it.
    if (::access(m_root.c_str(), W_OK | X_OK) != 0) {
        setError(error, errnoText(errno));
        return false;
    }
    return true;
}

// Judges the text of the name alone, so the file need not exist. "outbox/x.eml" is accepted;
// "a/../b" is refused for its ".." part, and "outbox/" because the trailing slash yields an empty
// last part.
std::optional<fs::path> Documents::pathFor(std::string_view name) const {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path rel(name);
    if (rel.is_absolute() || rel.has_root_path()) return std::nullopt;
    for (const auto& part : rel) {
        const auto s = part.string();
        if (s.empty() || s == "." || s == "..") return std::nullopt;
    }
    return m_root / rel;
}

std::optional<std::string> Documents::read(std::string_view name, std::string* error) const {
    auto p = pathFor(name);
    if (!p) {
        setError(error, "not a file name of the documents folder");
        return std::nullopt;
    }
    return readWholeFile(*p, error);
}

bool Documents::write(std::string_view name, std::string_view data, std::string* error) const {
    auto p = pathFor(name);
    if (!p) {
        setError(error, "not a file name of the documents folder");
        return false;
    }
    std::error_code ec;
    // The result in ec is not looked at: if the folder could not be made, opening the temporary
    // file fails and supplies the error.
    if (p->has_parent_path()) fs::create_directories(p->parent_path(), ec);
    return writeFileAtomically(*p, data, 0644, error);
}

// Unlike write, this does not create missing subfolders, and a failure midway can leave part of
// data at the end of the file.
bool Documents::append(std::string_view name, std::string_view data, std::string* error) const {
    auto p = pathFor(name);
    if (!p) {
        setError(error, "not a file name of the documents folder");
        return false;
    }
    int fd = ::open(p->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        setError(error, errnoText(errno));
        return false;
    }
    bool ok = writeAll(fd, data);
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) setError(error, errnoText(err));
    return ok;
}

bool Documents::remove(std::string_view name, std::string* error) const {
    auto p = pathFor(name);
    if (!p) {
        setError(error, "not a file name of the documents folder");
        return false;
    }
    // unlink does not remove folders, so a name that refers to one fails.
    if (::unlink(p->c_str()) != 0) {
        setError(error, p->string() + ": " + errnoText(errno));
        return false;
    }
    return true;
}

bool Documents::rename(std::string_view from, std::string_view to, std::string* error) const {
    auto a = pathFor(from);
    auto b = pathFor(to);
    if (!a || !b) {
        setError(error, "not a file name of the documents folder");
        return false;
    }
    // An existing file under the new name is replaced.
    if (::rename(a->c_str(), b->c_str()) != 0) {
        setError(error, errnoText(errno));
        return false;
    }
    return true;
}

bool Documents::exists(std::string_view name) const {
    auto p = pathFor(name);
    struct stat st {};
    // Only a regular file counts, so the name of a subfolder gives false.
    return p && ::stat(p->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> Documents::size(std::string_view name) const {
    auto p = pathFor(name);
    struct stat st {};
    // An empty file gives 0, which stays distinct from the nullopt of a refused name or a failed
    // stat.
    if (!p || ::stat(p->c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::int64_t> Documents::modificationTime(std::string_view name) const {
    auto p = pathFor(name);
    struct stat st {};
    if (!p || ::stat(p->c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtime);
}

}  // namespace platform
