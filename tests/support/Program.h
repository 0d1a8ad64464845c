#pragma once
// The real program as a child process: its console going to files, waited for or stopped with a signal.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The real program, its output going to files, stopped with a signal.
struct Program {
    pid_t pid = -1;
    fs::path out, err;

    // environment: NAME=VALUE entries the program gets on top of this process's own.
    Program(const std::vector<std::string>& args, const fs::path& folder,
            const std::string& executable = BRINDLE_EXECUTABLE, const std::vector<std::string>& environment = {})
        : out(folder / "stdout"), err(folder / "stderr") {
        std::vector<std::string> all{executable};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env(environment);
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const auto named = [&](const std::string& given) {
                return given.substr(0, given.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
            };
            if (std::none_of(environment.begin(), environment.end(), named)) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }

    // Waits (in real time, bounded) until the program's console shows text.
    bool waitForOutput(const std::string& text, int seconds = 20) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (slurp(out).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    int stop(int sig = SIGTERM) {
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    ~Program() {
        if (pid > 0) stop(SIGKILL);
    }

    // Waits (in real time, bounded) for the program to end by itself: its exit status, or 128 + the signal that
    // ended it; nothing when it is still running after that (it is then killed).
    std::optional<int> waitAtMost(int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop(SIGKILL);
        return std::nullopt;
    }

    // Waits for the program to end by itself; its exit status, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

}  // namespace test
