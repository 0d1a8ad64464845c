#pragma once
// Standard output sent away while a benchmark's app prints its log.

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

// Sends standard output to /dev/null while it lives: the app prints every log line to the console, and a terminal
// would be measured instead of the app.
class QuietConsole {
public:
    QuietConsole() {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
            std::perror("bench: cannot redirect standard output");
            std::exit(2);
        }
        ::close(null);
    }
    ~QuietConsole() {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    int m_saved = -1;
};

}  // namespace bench
