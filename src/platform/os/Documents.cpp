/*
 * Reads, writes, renames and lists files under one root folder without following links below it. A
 * name is first checked as text by pathFor, then placeOf walks to its folder through open
 * descriptors, and the last step acts on the leaf relative to that descriptor, so a folder swapped
 * in the meantime cannot redirect it. Whole-file writes go to a temporary file beside the target,
 * which is renamed over it; WriteStream does the same in steps, and the target changes at commit.
 * The free functions serve paths given in full, such as those of the config folder.
 */
#include "platform/os/Documents.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "platform/os/Secret.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The mark and the suffix length are shared by the code that makes temporary names and by
// isTemporaryName. After a change to either, leftovers named the former way are no longer
// recognised.
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempSuffixLength = 12;

std::string errnoText(int err) { return std::strerror(err); }

// error may be null, for callers that do not want the reason.
void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // The source is left with -1, so a descriptor that changes hands is closed once, by its last
    // owner.
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            // The descriptor held so far is closed before the new one is taken; placeOf relies on
            // this as it steps from folder to folder.
            if (fd >= 0) ::close(fd);
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    // Gives up ownership: the caller must close the descriptor or hand it to something that will.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
// where it stopped. On false, errno still holds the reason, and part of the data may already be in
// the file.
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

// Uses 12 hexadecimal digits, the low 48 bits of one 64-bit draw. Nothing here looks for a clash
// with an existing name; where a temporary file is created, O_EXCL refuses one.
std::string randomSuffix() {
    static std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string s;
    auto v = rng();
    for (std::size_t i = 0; i < kTempSuffixLength; ++i) {
        s += hex[v & 15];
        v >>= 4;
    }
    return s;
}

std::string notRegular(std::string_view name) { return std::string(name) + " is not a regular file"; }

// Opens leaf in the folder dfd without following a link, and without blocking on a FIFO or a device, and keeps it
// only when it is a regular file.
std::optional<Fd> openRegularAt(int dfd, const std::string& leaf, int flags, std::string_view name,
                                std::string* error) {
    // The mode 0600 counts only when flags hold O_CREAT, as they do for Documents::append.
    Fd fd(::openat(dfd, leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.fd < 0) {
        // errno is saved first because the fstatat below may overwrite it.
        const int err = errno;
        struct stat st {};
        // ELOOP is what O_NOFOLLOW gives for a link; a FIFO without a reader refuses a writer with ENXIO.
        if (::fstatat(dfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            setError(error, notRegular(name));
        else
            setError(error, errnoText(err));
        return std::nullopt;
    }
    struct stat st {};
    // The type is asked of the open descriptor and not of the name, so the answer holds for the
    // very file that will be used. A folder can be opened for reading and is turned away here.
    if (::fstat(fd.fd, &st) != 0) {
        setError(error, errnoText(errno));
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        setError(error, notRegular(name));
        return std::nullopt;
    }
    // Blocking reads and writes from here on; a regular file never blocks for long anyway.
    const int fl = ::fcntl(fd.fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd.fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// Reads straight into one buffer of the size the file gives, so no copy is left behind on the way: some of these
// files hold credentials. A file that grows while it is read gets a larger buffer, and the one it leaves is wiped.
std::optional<std::string> readAll(int fd, std::string* error, std::uint64_t maxBytes = kNoReadLimit) {
    struct stat st {};
    // A size of 0 does not prove the file empty, since files under /proc report it too; such a
    // file starts with a 64 KB buffer instead.
    const std::uint64_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    auto tooLarge = [&] {
        setError(error, "the file is larger than " + std::to_string(maxBytes) + " bytes");
        return std::nullopt;
    };
    if (size > maxBytes) return tooLarge();
    // The buffer may grow one byte past maxBytes so that an overlong file can be noticed: with
    // maxBytes 100 it stops at 101 bytes, and 101 bytes read means too large. kNoReadLimit is used
    // as it is, without the addition.
    const std::uint64_t limit = maxBytes == kNoReadLimit ? maxBytes : maxBytes + 1;
    // One byte more than the file holds, so its end is seen without a second buffer.
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(size ? size + 1 : 65536, limit)), '\0');
    std::size_t got = 0;
    for (;;) {
        // A 10-byte file gets 11 bytes: the first read takes 10, the second returns 0 with one
        // byte still free, and the buffer never grows. A full buffer therefore means that there
        // may be more than the size promised.
        if (got == out.size()) {
            if (got > maxBytes) {  // a file that grows while it is read
                wipe(out);
                return tooLarge();
            }
            // The new size is larger than got in each case, because got is at most maxBytes here
            // and limit lies above that; the read below is thus never asked for 0 bytes, which
            // would look like the end of the file.
            std::string larger(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{got} * 2, limit)), '\0');
            std::memcpy(larger.data(), out.data(), got);
            wipe(out);
            out.swap(larger);
        }
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, errnoText(errno));
            wipe(out);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// The atomic replace inside an open folder: a new temporary file (never an existing name, never through a link),
// written (and flushed when durable), then renamed over leaf. rename() replaces a link at leaf itself, not what it
// points to.
bool writePiecesAt(int dfd, const std::string& leaf, const std::vector<std::string_view>& pieces, bool durable,
                   mode_t mode, std::string* error) {
    // For leaf "a.txt" this is ".a.txt.tmp-" and 12 hexadecimal digits. Lying in the same folder
    // keeps the rename within one file system, which it needs to be atomic.
    const std::string tmp = "." + leaf + std::string(kTempMark) + randomSuffix();
    int fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        setError(error, errnoText(errno));
        return false;
    }
    bool ok = true;
    // After the first piece that fails, ok keeps the later ones from being written.
    for (const auto& piece : pieces) ok = ok && writeAll(fd, piece);
    if (ok && durable) ok = ::fsync(fd) == 0;
    // errno is taken before close can change it. A failing close counts only when nothing failed
    // earlier, so the first cause is the one reported.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Up to this rename the old file under leaf is untouched; each failure before it removes the
    // temporary file and leaves the old contents in place.
    if (ok && ::renameat(dfd, tmp.c_str(), dfd, leaf.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlinkat(dfd, tmp.c_str(), 0);
        setError(error, errnoText(err));
        return false;
    }
    // The rename is durable only once the folder itself is flushed.
    if (durable) ::fsync(dfd);
    return true;
}

bool writeAtomicallyAt(int dfd, const std::string& leaf, std::string_view data, mode_t mode, std::string* error) {
    return writePiecesAt(dfd, leaf, {data}, true, mode, error);
}

}  // namespace

bool isTemporaryName(std::string_view name) {
    const std::size_t tail = kTempMark.size() + kTempSuffixLength;
    // The shortest match has 19 characters: the dot, one character of the file's own name, the 5
    // of the mark and the 12 of the suffix, as in ".a.tmp-0123456789ab".
    if (name.size() < 1 + 1 + tail || name.front() != '.') return false;
    const std::string_view mark = name.substr(name.size() - tail, kTempMark.size());
    if (mark != kTempMark) return false;
    for (char c : name.substr(name.size() - kTempSuffixLength))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool writeFileAtomically(const fs::path& path, std::string_view data, mode_t mode, std::string* error) {
    // A bare file name has no parent path and is taken in the current folder.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    Fd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.fd < 0) {
        setError(error, errnoText(errno));
        return false;
    }
    return writeAtomicallyAt(dfd.fd, path.filename().string(), data, mode, error);
}

std::optional<std::string> readWholeFile(const fs::path& path, std::string* error, std::uint64_t maxBytes) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    Fd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.fd < 0) {
        setError(error, errnoText(errno));
        return std::nullopt;
    }
    const std::string leaf = path.filename().string();
    // Only the last component is kept from being a link; the folder in front of it was opened by
    // its path, links included.
    auto fd = openRegularAt(dfd.fd, leaf, O_RDONLY, leaf, error);
    if (!fd) return std::nullopt;
    return readAll(fd->fd, error, maxBytes);
}

std::optional<std::string> readSystemFile(const fs::path& path, std::string* error, std::uint64_t maxBytes) {
    // Opened without O_NOFOLLOW: links are followed here, unlike in readWholeFile. O_NONBLOCK
    // keeps the open from hanging on a FIFO until the type check below turns it away.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0) {
        setError(error, errnoText(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, notRegular(path.filename().string()));
        return std::nullopt;
    }
    const int fl = ::fcntl(fd.fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd.fd, F_SETFL, fl & ~O_NONBLOCK);
    return readAll(fd.fd, error, maxBytes);
}

bool makePrivateFolder(const fs::path& folder, std::string* error) {
    std::error_code ec;
    // A folder that already exists is accepted with the permissions it has; they are not tightened
    // to 0700.
    if (fs::is_directory(folder, ec)) return true;
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        // Missing parents get the default permissions; the 0700 below goes to the last folder
        // alone.
        fs::create_directories(folder.parent_path(), ec);
        if (ec) {
            setError(error, ec.message());
            return false;
        }
    }
    // EEXIST is let through because another process may have made the folder since the check
    // above. The test that follows tells that case from a plain file of the same name.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, errnoText(errno));
        return false;
    }
    if (!fs::is_directory(folder, ec)) {
        setError(error, "not a folder");
        return false;
    }
    return true;
}

Documents::Documents(fs::path root) : m_root(std::move(root)) {}

fs::path Documents::defaultRoot() {
    // A relative XDG_DATA_HOME is ignored. With HOME=/home/u and no XDG_DATA_HOME the result is
    // /home/u/.local/share/brindle; without HOME it starts at the current folder.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "brindle";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".local" / "share" / "brindle";
}

bool Documents::prepare(std::string* error) {
    if (!makePrivateFolder(m_root, error)) return false;
    // Creating and renaming files needs both write and search permission on the folder.
    if (::access(m_root.c_str(), W_OK | X_OK) != 0) {
        setError(error, errnoText(errno));
        return false;
    }
    return true;
}

// Works on the text alone and touches no disk, so it says nothing about links; placeOf deals with
// those. "a/b" is accepted, while "/a", "a/../b" and "a/" (whose last component is empty) are not.
std::optional<fs::path> Documents::pathFor(std::string_view name) const {
    // A NUL would end the name early once it is passed on as a C string, and a different file
    // would be opened than the one checked.
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path rel(name);
    if (rel.is_absolute() || rel.has_root_path()) return std::nullopt;
    for (const auto& part : rel) {
        const auto s = part.string();
        if (s.empty() || s == "." || s == "..") return std::nullopt;
    }
    return m_root / rel;
}

namespace {

// The folder that holds a document, opened component by component without following a link (the documents folder
// itself is taken as configured), and the document's own last component. With create, missing folders are made
// 0700.
struct Place {
    Fd folder;
    std::string leaf;
};

// rel must have passed pathFor: ".." is not looked for here, and parts.back() needs at least one
// component.
std::optional<Place> placeOf(const fs::path& root, const fs::path& rel, bool create, std::string* error) {
    Fd dfd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.fd < 0) {
        setError(error, errnoText(errno));
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (const auto& p : rel) parts.push_back(p.string());
    // Stops before the last component: for "a/b/c.txt" it opens a, then b inside a, and leaves
    // "c.txt" as the leaf, whether or not that exists.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* part = parts[i].c_str();
        int next = ::openat(dfd.fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means that someone else made the folder in between, which is just as good;
            // the second openat still refuses it if it is a link or a file.
            if (::mkdirat(dfd.fd, part, 0700) != 0 && errno != EEXIST) {
                setError(error, errnoText(errno));
                return std::nullopt;
            }
            next = ::openat(dfd.fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            const int err = errno;
            setError(error, err == ELOOP || err == ENOTDIR ? parts[i] + " is not a folder" : errnoText(err));
            return std::nullopt;
        }
        // The assignment closes the folder just left, so one descriptor is held at a time however
        // deep the name goes.
        dfd = Fd(next);
    }
    return Place{std::move(dfd), parts.back()};
}

// The open folder and the leaf of a file name of the documents folder, or the reason there are none (a name that
// leaves the folder among them).
std::optional<Place> placeOfName(const Documents& docs, std::string_view name, bool create, std::string* error) {
    if (!docs.pathFor(name)) {
        setError(error, "not a file name of the documents folder");
        return std::nullopt;
    }
    return placeOf(docs.root(), fs::path(name), create, error);
}

// A regular file of the folder opened for reading (never through a link), or the reason it cannot be.
std::optional<Fd> openToRead(const Documents& docs, std::string_view name, std::string* error) {
    auto place = placeOfName(docs, name, false, error);
    if (!place) return std::nullopt;
    return openRegularAt(place->folder.fd, place->leaf, O_RDONLY, name, error);
}

}  // namespace

std::optional<std::string> Documents::read(std::string_view name, std::string* error, std::uint64_t maxBytes) const {
    auto fd = openToRead(*this, name, error);
    if (!fd) return std::nullopt;
    return readAll(fd->fd, error, maxBytes);
}

std::optional<PaddedText> Documents::readPadded(std::string_view name, std::size_t padding, std::string* error,
                                                std::uint64_t maxBytes) const {
    auto fd = openToRead(*this, name, error);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd->fd, &st) != 0) {
        setError(error, errnoText(errno));
        return std::nullopt;
    }
    const auto expected = static_cast<std::uint64_t>(st.st_size);
    if (expected > maxBytes) {
        setError(error, "the file is larger than " + std::to_string(maxBytes) + " bytes");
        return std::nullopt;
    }
    PaddedText out;
    out.padding = padding;
    // One byte more than the file holds tells a file that grew while it was read from one that did not.
    std::size_t room = static_cast<std::size_t>(expected) + 1;
    // The padding is added on top of room, so it fits behind the text even when the text fills all
    // of room. A 100-byte file with 64 bytes of padding gets 101 + 64 = 165 bytes.
    out.bytes.reset(new char[room + padding]);
    for (;;) {
        const ssize_t n = ::read(fd->fd, out.bytes.get() + out.size, room - out.size);
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, errnoText(errno));
            return std::nullopt;
        }
        if (n == 0) break;
        out.size += static_cast<std::size_t>(n);
        if (out.size == room) {  // it grew: read on in a larger buffer
            // Checked before growing, so a file that keeps getting longer cannot drive the buffer
            // up without end.
            if (out.size > maxBytes) {
                setError(error, "the file is larger than " + std::to_string(maxBytes) + " bytes");
                return std::nullopt;
            }
            const std::size_t larger = room * 2;
            std::unique_ptr<char[]> bigger(new char[larger + padding]);
            std::memcpy(bigger.get(), out.bytes.get(), out.size);
            out.bytes = std::move(bigger);
            room = larger;
        }
    }
    // Needed as well as the check in the loop: after a doubling, the file may end beyond maxBytes
    // without filling the larger buffer.
    if (out.size > maxBytes) {
        setError(error, "the file is larger than " + std::to_string(maxBytes) + " bytes");
        return std::nullopt;
    }
    // new char[] leaves the memory unset, so the padding is zeroed here, directly behind the last
    // byte read and not at the end of the buffer.
    std::memset(out.bytes.get() + out.size, 0, padding);
    return out;
}

ReadStream::~ReadStream() {
    if (m_fd >= 0) ::close(m_fd);
}

// Returns the bytes read, which may be fewer than n, 0 at the end of the file, or -1 with the
// reason in m_error. An interrupted read is tried again and is not seen by the caller.
std::ptrdiff_t ReadStream::read(char* out, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(m_fd, out, n);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        m_error = errnoText(errno);
        return -1;
    }
}

std::optional<ReadStream> Documents::openRead(std::string_view name, std::string* error, std::uint64_t maxBytes) const {
    auto fd = openToRead(*this, name, error);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd->fd, &st) != 0) {
        setError(error, errnoText(errno));
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        setError(error, "the file is larger than " + std::to_string(maxBytes) + " bytes");
        return std::nullopt;
    }
    // release hands the descriptor to the stream; if fd kept it, it would be closed on return. The
    // size passed along is that at opening, and the limit was checked against it.
    return ReadStream(fd->release(), static_cast<std::uint64_t>(st.st_size));
}

MappedFile::~MappedFile() {
    // munmap works on whole pages, so the size in bytes also frees the rounded-up rest of the last
    // page that map reserved.
    if (m_data && m_size) ::munmap(const_cast<char*>(m_data), m_size);
}

// Gives a private copy in anonymous memory, not a mapping of the file itself. Later changes to the
// file do not show in it, and a file that shrinks cannot make an access to the copy fail.
std::shared_ptr<const MappedFile> Documents::map(std::string_view name, std::string* error,
                                                 std::uint64_t maxBytes) const {
    auto fd = openToRead(*this, name, error);
    if (!fd) return nullptr;
    struct stat st {};
    if (::fstat(fd->fd, &st) != 0) {
        setError(error, errnoText(errno));
        return nullptr;
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        setError(error, "the file is larger than " + std::to_string(maxBytes) + " bytes");
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // An empty file is a valid result with a null pointer and size 0, which the destructor leaves
    // alone; a null shared_ptr stands for failure.
    if (size == 0) return std::make_shared<const MappedFile>(nullptr, 0);
    // The copy lies in memory aligned for huge pages and asks for them: a page fault (and the zeroing of a fresh
    // page) for every 4 KB of a snapshot of tens of megabytes would cost more than reading it.
    constexpr std::size_t kHugePage = 2 * 1024 * 1024;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages, 5000 bytes take 8192.
    const std::size_t length = (size + page - 1) / page * page;
    // mmap aligns only to the page size. Asking for 2 MB more than needed ensures that an aligned
    // stretch of the full length lies somewhere inside.
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        setError(error, errnoText(errno));
        return nullptr;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
    // What lies before the aligned start and behind the used length is given back; the two parts
    // add up to the extra 2 MB. If raw is already aligned, nothing goes in front and the whole 2
    // MB goes behind.
    if (start > base) ::munmap(raw, start - base);
    if (base + kHugePage > start) ::munmap(reinterpret_cast<void*>(start + length), base + kHugePage - start);
    char* p = reinterpret_cast<char*>(start);
    ::madvise(p, length, MADV_HUGEPAGE);
    // The object owns the memory before the reading starts, so each failing return below frees it
    // through the destructor.
    auto copy = std::make_shared<const MappedFile>(p, size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd->fd, p + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setError(error, errnoText(errno));
            return nullptr;
        }
        // The size was taken before reading; an end that comes early would leave zeros in the
        // tail, so the whole copy is given up.
        if (n == 0) {
            setError(error, "the file was shortened while it was read");
            return nullptr;
        }
        got += static_cast<std::size_t>(n);
    }
    ::mprotect(p, size, PROT_READ);
    return copy;
}

// A cheap mark for telling whether a file has changed: size, times, inode and a hash of up to 64
// KB at either end. Nothing is stored and no reason is given when the file cannot be opened.
std::optional<FileStamp> Documents::stamp(std::string_view name) const {
    std::string error;
    auto fd = openToRead(*this, name, &error);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd->fd, &st) != 0) return std::nullopt;
    FileStamp s;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    constexpr std::size_t kEdge = 64 * 1024;
    std::unique_ptr<char[]> buf(new char[kEdge]);
    std::uint64_t h = 1469598103934665603ull;
    // h carries over from one call to the next, so head and tail make one value. A read that fails
    // or ends early leaves just the bytes obtained in the hash.
    auto hashAt = [&](std::uint64_t offset, std::size_t length) {
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(fd->fd, buf.get() + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        for (std::size_t i = 0; i < got; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    };
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(s.size, kEdge));
    hashAt(0, head);
    if (s.size > head) {
        // The tail takes only what the head has not covered: for 100 KB the head is 64 KB and the
        // tail the last 36 KB, and for 1 MB both are 64 KB and the middle is not read.
        const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(s.size - head, kEdge));
        hashAt(s.size - tail, tail);
    }
    s.edgeHash = h;
    return s;
}

// The pieces are written one after another as one file, with no need to join them first. Without
// durable the replacement is still atomic for readers, but after a power cut the new contents may
// be missing.
bool Documents::writePieces(std::string_view name, const std::vector<std::string_view>& pieces, bool durable,
                            std::string* error) const {
    auto place = placeOfName(*this, name, true, error);
    if (!place) return false;
    return writePiecesAt(place->folder.fd, place->leaf, pieces, durable, 0600, error);
}

bool Documents::write(std::string_view name, std::string_view data, std::string* error) const {
    auto place = placeOfName(*this, name, true, error);
    if (!place) return false;
    return writeAtomicallyAt(place->folder.fd, place->leaf, data, 0600, error);
}

// Takes ownership of both descriptors. The folder stays open for the stream's whole life because
// the rename and the removal of the temporary file are done relative to it.
WriteStream::WriteStream(int folder, std::string leaf, std::string temporary, int fd)
    : m_folder(folder), m_leaf(std::move(leaf)), m_temporary(std::move(temporary)), m_fd(fd) {}

WriteStream::WriteStream(WriteStream&& o) noexcept
    : m_folder(o.m_folder),
      m_leaf(std::move(o.m_leaf)),
      m_temporary(std::move(o.m_temporary)),
      m_fd(o.m_fd),
      m_size(o.m_size),
      m_error(std::move(o.m_error)),
      m_committed(o.m_committed) {
    // With m_folder at -1 the source's destructor neither closes the folder nor deletes the
    // temporary file that now belongs to this object. The moved-from strings cannot be relied on
    // for that, as their contents are unspecified.
    o.m_folder = -1;
    o.m_fd = -1;
}

WriteStream::~WriteStream() {
    abandon();
    if (m_folder >= 0) ::close(m_folder);
}

// Can be called repeatedly: the descriptor is reset and the temporary name cleared, so a second
// call finds nothing to do. A stream destroyed without a commit ends here, and the target stays as
// it was.
void WriteStream::abandon() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_committed && m_folder >= 0 && !m_temporary.empty()) ::unlinkat(m_folder, m_temporary.c_str(), 0);
    m_temporary.clear();
}

bool WriteStream::append(std::string_view data) {
    // The first error sticks: later appends and the commit fail as well, so a file with a gap in
    // it is never put in place.
    if (!m_error.empty()) return false;
    if (m_fd < 0) {
        m_error = "the file is closed";
        return false;
    }
    if (!writeAll(m_fd, data)) {
        m_error = errnoText(errno);
        return false;
    }
    // The bytes start on their way to the device now, so that the flush at the commit has little left to wait for.
    ::sync_file_range(m_fd, static_cast<off_t>(m_size), static_cast<off_t>(data.size()), SYNC_FILE_RANGE_WRITE);
    // Raised only after the call above, which needs the old value as the offset of the new bytes:
    // with 100 bytes written, a further 50 are sent on from offset 100 and m_size becomes 150.
    m_size += data.size();
    return true;
}

// The steps run in order, each only if nothing has failed so far: flush, close, rename. Flushing
// before the rename keeps the name from pointing at contents that have not reached the device. A
// second call after success returns false, since the file is closed, and leaves the committed file
// alone.
bool WriteStream::commit(std::string* error) {
    if (m_error.empty() && m_fd < 0) m_error = "the file is closed";
    if (m_error.empty() && ::fsync(m_fd) != 0) m_error = errnoText(errno);
    if (m_error.empty()) {
        // m_fd is cleared before the close, so that abandon does not close the same number again
        // if close reports an error.
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0) m_error = errnoText(errno);
    }
    if (m_error.empty() && ::renameat(m_folder, m_temporary.c_str(), m_folder, m_leaf.c_str()) != 0)
        m_error = errnoText(errno);
    if (!m_error.empty()) {
        abandon();
        setError(error, m_error);
        return false;
    }
    m_committed = true;
    m_temporary.clear();
    // The rename is durable only once the folder itself is flushed.
    ::fsync(m_folder);
    return true;
}

// Works only before commit, while the temporary file is still open, and returns what has been
// appended so far.
std::optional<std::string> WriteStream::readBack(std::string* error, std::uint64_t maxBytes) const {
    if (m_fd < 0) {
        setError(error, "the file is closed");
        return std::nullopt;
    }
    if (m_size > maxBytes) {
        setError(error, "the file is larger than " + std::to_string(maxBytes) + " bytes");
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(m_size), '\0');
    std::size_t at = 0;
    while (at < text.size()) {
        // pread leaves the file position where it is, so appending can go on afterwards.
        const ssize_t got = ::pread(m_fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            setError(error, got < 0 ? errnoText(errno) : std::string("the file is shorter than was written"));
            return std::nullopt;
        }
        at += static_cast<std::size_t>(got);
    }
    return text;
}

std::optional<WriteStream> Documents::openWrite(std::string_view name, std::string* error) const {
    auto place = placeOfName(*this, name, true, error);
    if (!place) return std::nullopt;
    const std::string tmp = "." + place->leaf + std::string(kTempMark) + randomSuffix();
    // Opened for reading too, because readBack reads through the same descriptor. The target
    // itself is not touched until commit.
    const int fd = ::openat(place->folder.fd, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        setError(error, errnoText(errno));
        return std::nullopt;
    }
    // The stream closes both descriptors from here on; release keeps place from closing the folder
    // when it goes out of scope.
    return WriteStream(place->folder.release(), place->leaf, tmp, fd);
}

// Writes into the file itself, with no temporary file and no flush; a failure partway can leave
// some of the bytes at its end. A missing file is created with mode 0600, and so are its folders
// with 0700.
bool Documents::append(std::string_view name, std::string_view data, std::string* error) const {
    auto place = placeOfName(*this, name, true, error);
    if (!place) return false;
    auto fd = openRegularAt(place->folder.fd, place->leaf, O_WRONLY | O_CREAT | O_APPEND, name, error);
    if (!fd) return false;
    bool ok = writeAll(fd->fd, data);
    int err = errno;
    // Closed by hand because close can report a write error that a destructor would swallow;
    // release keeps the destructor from closing it a second time.
    if (::close(fd->release()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) setError(error, errnoText(err));
    return ok;
}

bool Documents::remove(std::string_view name, std::string* error) const {
    auto place = placeOfName(*this, name, false, error);
    if (!place) return false;
    // unlink removes a link itself, never what it points to.
    if (::unlinkat(place->folder.fd, place->leaf.c_str(), 0) != 0) {
        // pathFor cannot come back empty here, since placeOfName has already accepted the name.
        setError(error, pathFor(name)->string() + ": " + errnoText(errno));
        return false;
    }
    return true;
}

bool Documents::rename(std::string_view from, std::string_view to, std::string* error) const {
    // Checked before anything is opened, so a target name that is not allowed fails without
    // touching the disk.
    if (!pathFor(to)) {
        setError(error, "not a file name of the documents folder");
        return false;
    }
    auto pa = placeOfName(*this, from, false, error);
    // The target's folder is looked up, and made if missing, only once the source's folder has
    // been found. An existing file under the new name is replaced.
    auto pb = pa ? placeOfName(*this, to, true, error) : std::nullopt;
    if (!pa || !pb) return false;
    if (::renameat(pa->folder.fd, pa->leaf.c_str(), pb->folder.fd, pb->leaf.c_str()) != 0) {
        setError(error, errnoText(errno));
        return false;
    }
    return true;
}

// Moves a file out of the way under a name that isTemporaryName recognises. If the program ends
// before dealing with it, removeLeftoverTemporaries can clear it, provided it lies directly in the
// documents folder.
std::optional<std::string> Documents::renameToTemporary(std::string_view name, std::string* error) const {
    auto place = placeOfName(*this, name, false, error);
    if (!place) return std::nullopt;
    const std::string tmp = "." + place->leaf + std::string(kTempMark) + randomSuffix();
    if (::renameat(place->folder.fd, place->leaf.c_str(), place->folder.fd, tmp.c_str()) != 0) {
        setError(error, errnoText(errno));
        return std::nullopt;
    }
    // The result is relative to the documents folder and can be passed to the other methods:
    // "sub/a.db" gives "sub/.a.db.tmp-" and the suffix.
    return (fs::path(name).parent_path() / tmp).string();
}

namespace {

// Callers must check the name with pathFor first, as placeOf does not. A missing file and any
// other failure both come back as empty.
std::optional<struct stat> statOf(const fs::path& root, std::string_view name, bool regularOnly) {
    std::string error;
    auto place = placeOf(root, fs::path(name), false, &error);
    if (!place) return std::nullopt;
    struct stat st {};
    if (::fstatat(place->folder.fd, place->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // The stat does not follow links, so a link is not a regular file here even when it points to
    // one.
    if (regularOnly && !S_ISREG(st.st_mode)) return std::nullopt;
    return st;
}

}  // namespace

bool Documents::exists(std::string_view name) const { return pathFor(name) && statOf(m_root, name, true).has_value(); }

// Unlike exists, this also counts folders, links and other special files, so it tells whether the
// name is taken at all.
bool Documents::present(std::string_view name) const {
    return pathFor(name) && statOf(m_root, name, false).has_value();
}

std::optional<std::uint64_t> Documents::size(std::string_view name) const {
    if (!pathFor(name)) return std::nullopt;
    auto st = statOf(m_root, name, true);
    if (!st) return std::nullopt;
    return static_cast<std::uint64_t>(st->st_size);
}

std::optional<std::int64_t> Documents::modificationTime(std::string_view name) const {
    if (!pathFor(name)) return std::nullopt;
    auto st = statOf(m_root, name, true);
    if (!st) return std::nullopt;
    return static_cast<std::int64_t>(st->st_mtime);
}

std::optional<std::int64_t> Documents::modificationTimeNs(std::string_view name) const {
    if (!pathFor(name)) return std::nullopt;
    auto st = statOf(m_root, name, true);
    if (!st) return std::nullopt;
    // Whole seconds and the rest in one number: 2 s and 500 ns give 2000000500.
    return static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
}

// Covers the top level only. Folders are left out, but links and special files are listed, as is
// an entry that cannot be examined. A root that cannot be opened gives an empty list.
std::vector<std::string> Documents::list() const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(m_root.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) continue;
        names.push_back(n);
    }
    ::closedir(dir);
    // readdir returns entries in no set order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// A temporary file still being written has the same kind of name, so this must run while no write
// is under way. Leftovers in subfolders are not found, because list does not go into them.
std::vector<std::string> Documents::removeLeftoverTemporaries() const {
    std::vector<std::string> removed;
    for (const auto& name : list()) {
        // exists restricts this to regular files, so a link or a special file with a matching name
        // stays.
        if (!isTemporaryName(name) || !exists(name)) continue;
        if (remove(name)) removed.push_back(name);
    }
    return removed;
}

}  // namespace platform
