#pragma once
// The hand-off between the capture thread and the decoder thread: one frame deep. A frame put while an older one
// is still waiting replaces it (the decoder only ever sees the newest picture), and a frame is taken once.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/camera/GreyFrame.h"

namespace platform::camera {

class FrameSlot {
public:
    // Returns false once the slot is closed (the frame is then dropped).
    bool put(std::shared_ptr<const GreyFrame> frame);
    // Waits for a frame that has not been taken yet; nothing once the slot is closed.
    std::shared_ptr<const GreyFrame> take();
    // Waits until the waiting frame has been taken (or the slot closed); true when it was taken.
    bool waitUntilTaken();
    // Waits until no frame is waiting and the one taken last is done with (the taker asked for the next one), or
    // the slot is closed.
    void waitUntilIdle();
    // Ends every wait; put and take do nothing from now on.
    void close();
    bool closed() const;

    std::uint64_t dropped() const;  // frames replaced before the decoder took them
    std::uint64_t taken() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::shared_ptr<const GreyFrame> m_waiting;
    bool m_closed = false;
    bool m_busy = false;  // a frame has been taken and the taker has not come back for another
    std::uint64_t m_dropped = 0;
    std::uint64_t m_taken = 0;
};

}  // namespace platform::camera
