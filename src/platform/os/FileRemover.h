#pragma once
// Removes files of the documents folder on a thread of its own, in the order asked, so that the event thread does
// not wait on the file system for each one (an upload removes a job file per accepted job, and an unlink can take
// longer than the request that made it due). finish() waits for every removal asked so far.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class Documents;

class FileRemover {
public:
    explicit FileRemover(const Documents& documents);
    ~FileRemover();  // finishes the removals asked for, then ends its thread
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;

    // Called on the remover's thread once a removal is over: whether the file went, and why not.
    using Done = std::function<void(bool removed, const std::string& error)>;

    // Removes name (a file name of the documents folder) soon. With done, the outcome goes to done alone (a failure
    // is not kept for finish()); finish() still waits until done has returned.
    void remove(std::string name, Done done = {});

    struct Failure {
        std::string name, error;
    };
    // Waits until every removal asked for so far is done; the ones that failed since the last finish(), in order.
    std::vector<Failure> finish();

private:
    void run();

    const Documents& m_documents;
    std::mutex m_lock;
    std::condition_variable m_changed;
    struct Removal {
        std::string name;
        Done done;
    };
    std::deque<Removal> m_waiting;
    std::vector<Failure> m_failures;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace platform
