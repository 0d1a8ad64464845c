#pragma once
// The application's documents folder: reference files, job files, the upload queue, the settings file and the
// diagnostics log. Every write that replaces a file goes through a temporary file in the same folder, is flushed
// and then renamed over the old one, so a crash or a pulled battery never leaves a half-written file.
//
// Only regular files are read, appended to or reported: a symbolic link or a special file (a FIFO, a device)
// under a document's name is never followed or opened for its content, and the reason given says that it "is not
// a regular file". Files are made 0600 and folders 0700: the folder holds the settings and the jobs of the site.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes data to path atomically with the given permission bits. On failure the old file is untouched. A link at
// path is replaced by the new file, never written through.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode, std::string* error);

// What a file of the config folder or the build settings may weigh: each holds a few lines.
inline constexpr std::uint64_t kMaxConfigFileBytes = std::uint64_t{1} * 1024 * 1024;

// Reads a file of the config folder or the build settings with the documents folder's care: a link at path is
// never followed, a FIFO or a device never opened for its content ("NAME is not a regular file"), and a file larger
// than maxBytes is refused. The folder itself is taken as configured.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::string* error,
                                         std::uint64_t maxBytes = kMaxConfigFileBytes);
// The same for a file the system keeps (the machine id, the DMI names), which the system may link elsewhere: the
// link is followed, but only a regular file is read, never blocking, and at most maxBytes.
std::optional<std::string> readSystemFile(const std::filesystem::path& path, std::string* error,
                                          std::uint64_t maxBytes = kMaxConfigFileBytes);

// Makes folder when it is missing (with its missing parents); the folder itself is made 0700. True when it is a
// folder afterwards.
bool makePrivateFolder(const std::filesystem::path& folder, std::string* error);

// Whether a file name is that of a temporary file of an atomic write: "." NAME ".tmp-" and twelve hex digits.
bool isTemporaryName(std::string_view fileName);

// What a document of the folder may weigh when it is read: the product list may be as large as its download may
// be (512 MB); every other document (settings, queue, job files, lists, the log) is far smaller.
inline constexpr std::uint64_t kDefaultMaxReadBytes = std::uint64_t{64} * 1024 * 1024;
inline constexpr std::uint64_t kMaxProductsBytes = std::uint64_t{512} * 1024 * 1024;
inline constexpr std::uint64_t kNoReadLimit = ~std::uint64_t{0};

// A document's bytes in read-only memory of their own for as long as this lives. An empty file gives no bytes.
class MappedFile {
public:
    MappedFile(const char* data, std::size_t size) : m_data(data), m_size(size) {}
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    const char* m_data;
    std::size_t m_size;
};

// A document read whole into one buffer followed by `padding` zero bytes, for readers that look a little past the
// end of their input.
struct PaddedText {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t padding = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

// A document open for reading from its start, a piece at a time.
class ReadStream {
public:
    ReadStream(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    ~ReadStream();
    ReadStream(ReadStream&& o) noexcept : m_fd(o.m_fd), m_size(o.m_size) { o.m_fd = -1; }
    ReadStream(const ReadStream&) = delete;
    ReadStream& operator=(const ReadStream&) = delete;
    ReadStream& operator=(ReadStream&&) = delete;
    // Up to n more bytes into out: how many, 0 at the end, -1 on an error (error() says which) or once more than
    // the size given at the opening plus the limit has been read.
    std::ptrdiff_t read(char* out, std::size_t n);
    // The size when it was opened.
    std::uint64_t size() const { return m_size; }
    const std::string& error() const { return m_error; }

private:
    int m_fd;
    std::uint64_t m_size;
    std::string m_error;
};

// A document written a piece at a time, replaced as Documents::write replaces it: the pieces go to a temporary
// file in the same folder, and only commit() flushes it and renames it over the document. One let go uncommitted
// takes its temporary file with it, so the document stays as it was.
class WriteStream {
public:
    WriteStream(int folder, std::string leaf, std::string temporary, int fd);
    ~WriteStream();
    WriteStream(WriteStream&& o) noexcept;
    WriteStream(const WriteStream&) = delete;
    WriteStream& operator=(const WriteStream&) = delete;
    WriteStream& operator=(WriteStream&&) = delete;
    // False once a write has failed (error() says why); what comes after it is not written.
    bool append(std::string_view data);
    // Flushes the file to the device, renames it over the document and flushes the folder. False, with the
    // reason, when that or an earlier write failed; the document then stays as it was.
    bool commit(std::string* error = nullptr);
    // What has been written so far, read back whole (at most maxBytes).
    std::optional<std::string> readBack(std::string* error, std::uint64_t maxBytes) const;
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }
    std::uint64_t size() const { return m_size; }

private:
    void abandon();
    int m_folder;
    std::string m_leaf, m_temporary;
    int m_fd;
    std::uint64_t m_size = 0;
    std::string m_error;
    bool m_committed = false;
};

// What tells one version of a file from another without reading it all: size, modification time in nanoseconds,
// the inode, and a hash of its first and last 64 KiB (a rewrite of the same size within one tick of the file
// system's clock still changes them).
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;  // the status change time, which no tool can set back as it can the modification time
    std::uint64_t inode = 0;
    std::uint64_t edgeHash = 0;
    bool operator==(const FileStamp&) const = default;
};

class Documents {
public:
    explicit Documents(std::filesystem::path root);

    // The folder named by --documents, else $XDG_DATA_HOME/brindle, else ~/.local/share/brindle.
    static std::filesystem::path defaultRoot();

    const std::filesystem::path& root() const { return m_root; }

    // Creates the folder (0700) when it is missing and checks that it can be written. False (with the reason)
    // otherwise.
    bool prepare(std::string* error);

    // A name is a relative path of plain components ("PLUs.json", "outbox/x.eml"). Anything else (absolute,
    // "..", empty, NUL) is refused, so a name read from a file can never reach outside the folder.
    std::optional<std::filesystem::path> pathFor(std::string_view name) const;

    // A file larger than maxBytes is not read at all (the reason in *error): a stored document of gigabytes must not
    // take the app's memory at every start.
    std::optional<std::string> read(std::string_view name, std::string* error = nullptr,
                                    std::uint64_t maxBytes = kDefaultMaxReadBytes) const;
    // The same, straight into a buffer with padding after the text: no copy of a large document is made on the way.
    std::optional<PaddedText> readPadded(std::string_view name, std::size_t padding, std::string* error = nullptr,
                                         std::uint64_t maxBytes = kDefaultMaxReadBytes) const;
    // The document open for reading a piece at a time; refused as read() refuses it.
    std::optional<ReadStream> openRead(std::string_view name, std::string* error = nullptr,
                                       std::uint64_t maxBytes = kDefaultMaxReadBytes) const;
    // The document read whole into private read-only memory; null, with the reason, when it cannot be. It is a
    // copy, not a mapping of the file: a file truncated or rewritten in place while the copy is in use would
    // otherwise take the pages under it away (SIGBUS) or change them. A file larger than maxBytes is not read.
    std::shared_ptr<const MappedFile> map(std::string_view name, std::string* error = nullptr,
                                          std::uint64_t maxBytes = kNoReadLimit) const;
    std::optional<FileStamp> stamp(std::string_view name) const;

    bool write(std::string_view name, std::string_view data, std::string* error = nullptr) const;
    // Writes the pieces one after the other as one file, replaced atomically as write() does. durable false: the
    // file is not flushed to the device before the rename, for a cache that is checked whenever it is read and
    // rebuilt when it is damaged.
    bool writePieces(std::string_view name, const std::vector<std::string_view>& pieces, bool durable,
                     std::string* error = nullptr) const;
    // The document opened to be written a piece at a time (see WriteStream); refused as write() would refuse it.
    std::optional<WriteStream> openWrite(std::string_view name, std::string* error = nullptr) const;
    bool append(std::string_view name, std::string_view data, std::string* error = nullptr) const;
    bool remove(std::string_view name, std::string* error = nullptr) const;
    bool rename(std::string_view from, std::string_view to, std::string* error = nullptr) const;
    // Takes name away at once by renaming it (a link itself, never what it points to) to a temporary name in the same
    // folder, as isTemporaryName says, and gives that name back. A rename costs the file system far less than an
    // unlink, which frees the file's blocks: removing the temporary is left to the caller, or to
    // removeLeftoverTemporaries at the next start.
    std::optional<std::string> renameToTemporary(std::string_view name, std::string* error = nullptr) const;
    // A regular file of that name is there (a link or a special file is not).
    bool exists(std::string_view name) const;
    // Anything at all is there under that name: a file, a link (even a broken one), a folder, a FIFO.
    bool present(std::string_view name) const;
    // Of a regular file only.
    std::optional<std::uint64_t> size(std::string_view name) const;
    // Last modification of a regular file, in whole seconds since the Unix epoch.
    std::optional<std::int64_t> modificationTime(std::string_view name) const;
    // The same in nanoseconds, as finely as the file system keeps it.
    std::optional<std::int64_t> modificationTimeNs(std::string_view name) const;

    // The names of the files directly in the folder (not in its subfolders), links and special files included.
    std::vector<std::string> list() const;

    // Removes the temporary files that interrupted atomic writes left directly in the folder (regular files named
    // as isTemporaryName says), and gives back their names.
    std::vector<std::string> removeLeftoverTemporaries() const;

private:
    std::filesystem::path m_root;
};

}  // namespace platform
