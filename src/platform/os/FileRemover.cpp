/*
 * Callers queue names under one mutex, and a single worker thread takes them from the front,
 * unlocking while it removes the file. One condition variable signals both new work and idleness,
 * hence notify_all throughout.
 */
#include "platform/os/FileRemover.h"

#include <utility>

#include "platform/os/Documents.h"

namespace platform {

FileRemover::FileRemover(const Documents& documents) : m_documents(documents) {}

FileRemover::~FileRemover() {
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_waiting.empty() && !m_busy; });
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void FileRemover::remove(std::string name, Done done) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_waiting.push_back({std::move(name), std::move(done)});
        // Started by the first removal, under the lock so that two callers cannot both start it.
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

std::vector<FileRemover::Failure> FileRemover::finish() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_waiting.empty() && !m_busy; });
    return std::exchange(m_failures, {});
}

void FileRemover::run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
        if (m_waiting.empty()) return;  // stopping, with nothing left
        Removal next = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Covers a removal already off the queue: without it, finish() could see an empty queue
        // and return too early.
        m_busy = true;
        lock.unlock();
        std::string error;
        const bool removed = m_documents.remove(next.name, &error);
        if (next.done) next.done(removed, error);
        lock.lock();
        // Recorded before m_busy clears, so the finish() woken below includes this failure.
        if (!removed && !next.done) m_failures.push_back({std::move(next.name), std::move(error)});
        m_busy = false;
        m_changed.notify_all();
    }
}

}  // namespace platform
