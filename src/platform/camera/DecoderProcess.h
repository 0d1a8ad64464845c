#pragma once
// The app's side of the barcode decoder process. Frames are decoded in brindle-decoder, a process of its own, so
// that the decoding library stopping its process on a photograph cannot take the app down: when the process dies
// it is started afresh (with a log line) and the frame is tried once more asking for one code only, the library
// call that survives such photographs. One caller at a time; interrupt() may come from any thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera/GreyFrame.h"

namespace platform::camera {

class DecoderProcess {
public:
    // log receives each line worth the diagnostics log, on the calling thread.
    DecoderProcess(std::filesystem::path executable, std::function<void(const std::string&)> log);
    ~DecoderProcess();
    DecoderProcess(const DecoderProcess&) = delete;
    DecoderProcess& operator=(const DecoderProcess&) = delete;

    // Unavailable: the process cannot be started (again); no later frame can be decoded either.
    enum class Status { Found, NoCode, Failed, Unavailable };
    struct Outcome {
        Status status = Status::NoCode;
        unsigned symbology = 0;  // with Found
        std::string text;        // with Found: the code
        std::string problem;     // with Failed and Unavailable
    };
    // The first code of an asked symbology that acceptCode takes; codes it refuses count as none.
    Outcome decode(const GreyFrame& frame, unsigned symbologies);

    // Starts the process now rather than at the first frame; false, with the reason, when it cannot be started.
    bool start(std::string* error = nullptr);
    // Ends a decode in progress (it returns Failed) and stops the process; later decodes fail at once.
    void interrupt();
    // How many times the process has died or been stopped for not answering.
    int restarts() const { return m_restarts; }

    // BRINDLE_DECODER when set, else brindle-decoder beside the running program (in PREFIX/libexec/brindle when
    // installed).
    static std::filesystem::path defaultExecutable();

    // A decode whose whole answer has not come after this long stops the process.
    static constexpr int kAnswerTimeoutMs = 10000;
    // A process that dies this many times in a row, within kQuickDeathsMs and without answering a frame in between,
    // is not started again (a decoder that cannot run at all would be restarted without end).
    static constexpr int kQuickDeaths = 3;
    static constexpr int kQuickDeathsMs = 5000;
    void setAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }

private:
    enum class Exchange { Answered, Died, Late, Interrupted };
    Exchange exchange(const GreyFrame& frame, unsigned symbologies, std::uint32_t mode, Outcome& out);
    bool spawn(std::string* error);
    // Closes the socket, ends the process and reaps it; returns how it ended, for the log.
    std::string reap(bool kill);

    std::filesystem::path m_executable;
    std::function<void(const std::string&)> m_log;
    std::mutex m_lock;  // m_fd and m_pid
    int m_fd = -1;
    pid_t m_pid = -1;
    std::atomic<bool> m_interrupted{false};
    int m_restarts = 0;
    std::vector<std::chrono::steady_clock::time_point> m_deaths;  // since the last answer
    std::string m_givenUp;  // why the process is no longer started, once it is not
    int m_answerTimeoutMs = kAnswerTimeoutMs;
};

}  // namespace platform::camera
