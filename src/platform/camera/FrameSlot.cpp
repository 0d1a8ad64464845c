/*
 * Passes frames between threads through one pointer guarded by m_lock. All waits share m_changed,
 * each with its own condition, so a change wakes every waiter. Closing is final and outranks a
 * waiting frame.
 */
#include "platform/camera/FrameSlot.h"

namespace platform::camera {

bool FrameSlot::put(std::shared_ptr<const GreyFrame> frame) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed) return false;
        // Three puts with no take between them count two dropped.
        if (m_waiting) ++m_dropped;
        m_waiting = std::move(frame);
    }
    m_changed.notify_all();
    return true;
}

std::shared_ptr<const GreyFrame> FrameSlot::take() {
    std::unique_lock<std::mutex> lock(m_lock);
    // Asking again is what marks the last frame as done with; waitUntilIdle must be woken before
    // this thread sleeps.
    m_busy = false;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_closed || m_waiting; });
    if (m_closed) return nullptr;
    auto frame = std::move(m_waiting);
    m_waiting.reset();
    // Set under the same lock that empties m_waiting, so waitUntilIdle cannot see an idle slot in
    // between.
    m_busy = true;
    ++m_taken;
    lock.unlock();
    m_changed.notify_all();
    return frame;
}

bool FrameSlot::waitUntilTaken() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_closed || !m_waiting; });
    return !m_closed;
}

void FrameSlot::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_closed || (!m_waiting && !m_busy); });
}

void FrameSlot::close() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closed = true;
        m_waiting.reset();
    }
    m_changed.notify_all();
}

bool FrameSlot::closed() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_closed;
}

std::uint64_t FrameSlot::dropped() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_dropped;
}

std::uint64_t FrameSlot::taken() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_taken;
}

}  // namespace platform::camera
