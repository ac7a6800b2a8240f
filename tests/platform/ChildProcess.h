// Forked helper processes for the cross-process tests: each child runs a
// function and leaves with _exit (never returning into gtest); every wait for
// a child is bounded in real time, and a child that overstays is killed.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace vek::platform::test {

// Unique per process and call, for kernel-object names.
inline std::string UniqueName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// Starts a child that runs body and exits with its result (0..255).
inline pid_t Fork(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        _exit(rc);
    }
    return pid;
}

// The child's exit code, -signal if it was killed, or -1000 if it had to be
// killed after timeoutMs of real time.
inline int Reap(pid_t pid, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0)
            return -2000;
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -WTERMSIG(status);
}

// A one-byte signal pipe from child to parent.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe()
    {
        if (pipe(fd) != 0)
            fd[0] = fd[1] = -1;
    }
    ~Pipe()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    void Signal() { [[maybe_unused]] auto n = write(fd[1], "x", 1); }
    // Waits up to timeoutMs of real time for one byte.
    bool Await(int timeoutMs = 10000)
    {
        pollfd p{fd[0], POLLIN, 0};
        char c;
        return poll(&p, 1, timeoutMs) == 1 && read(fd[0], &c, 1) == 1;
    }
};

}  // namespace vek::platform::test

