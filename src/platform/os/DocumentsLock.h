#pragma once
// One running app per documents folder. Two apps on one folder would each write the upload queue over the other's,
// and a job that only the overwritten queue named would never be sent. The app holds an exclusive lock on the file
// "brindle.lock" of the folder for as long as it runs; the lock is the kernel's (flock), so it goes with the process
// however that ends (a crash, a kill, a pulled battery), and a folder is never left locked by an app that is gone.
//
// The lock keeps other processes out. Applications of one process (a test that starts the app again on the same
// folder while the first object still exists) share it: they are not two programs writing at once.

#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class DocumentsLock {
public:
    enum class Outcome { Taken, InUse, Failed };

    // Takes the folder's lock without waiting. InUse when another process holds it; Failed (the reason in *error)
    // when the lock file cannot be opened or locked at all.
    static Outcome take(const std::filesystem::path& folder, std::unique_ptr<DocumentsLock>* lock, std::string* error);

    ~DocumentsLock();
    DocumentsLock(const DocumentsLock&) = delete;
    DocumentsLock& operator=(const DocumentsLock&) = delete;

    static constexpr const char* kFileName = "brindle.lock";

    struct Held;

private:
    explicit DocumentsLock(std::shared_ptr<Held> held) : m_held(std::move(held)) {}
    std::shared_ptr<Held> m_held;
};

}  // namespace platform
