// Helper processes for the cross-process tests. Every wait for a child is
// bounded in real time, and a child that overstays is killed.
//
// A child that runs library code (threads, locks, the allocator) is a child
// program: Spawn forks and at once execs this test executable again with the
// program's name and arguments, and the test main (tests/TestMain.cpp) runs
// the program registered under that name. A forked child of a process that
// already runs threads may find a lock another thread held locked for ever,
// so between fork and exec it makes only async-signal-safe calls. Fork runs a
// function in the forked child itself: keep its body to async-signal-safe
// calls too (setuid, socket, read, write, ...).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TimeScale.h"

namespace vek::platform::test {

// Unique per process and call, for kernel-object names.
inline std::string UniqueName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// A child program: its arguments in, its exit code (0..255) out.
using ChildProgram = int (*)(const std::vector<std::string>& args);

inline std::map<std::string, ChildProgram>& ChildPrograms()
{
    static std::map<std::string, ChildProgram> programs;
    return programs;
}

inline bool RegisterChildProgram(const char* name, ChildProgram program)
{
    ChildPrograms()[name] = program;
    return true;
}

// Defines a child program of this test executable:
//   VEK_CHILD_PROGRAM(LockHolder) { ... use args ...; return 0; }
// Spawn("LockHolder", {...}) runs it in a child process.
#define VEK_CHILD_PROGRAM(name)                                                                  \
    inline int name(const std::vector<std::string>& args);                                      \
    [[maybe_unused]] inline const bool name##Registered = ::vek::platform::test::RegisterChildProgram( \
        #name, &name);                                                                          \
    inline int name([[maybe_unused]] const std::vector<std::string>& args)

// The first argument that makes the test main run a child program.
inline constexpr const char* kChildProgramFlag = "--vek-child-program";

// Starts the child program `name` with args in a new process; the child keeps
// the descriptors in keepFds (pass their numbers in args) and closes every
// other descriptor above 2. Returns the child's pid, or -1.
inline pid_t Spawn(const std::string& name, const std::vector<std::string>& args, std::vector<int> keepFds = {})
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    // Everything the child needs is made before the fork.
    std::vector<std::string> strings{self, kChildProgramFlag, name};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    keepFds.push_back(INT_MAX);
    std::sort(keepFds.begin(), keepFds.end());
    const pid_t pid = fork();
    if (pid == 0) {
        unsigned first = 3;
        for (int keep : keepFds) {
            if (keep >= static_cast<int>(first))
                syscall(SYS_close_range, first, static_cast<unsigned>(keep) - 1, 0u);
            if (keep >= 0 && keep != INT_MAX)
                first = std::max(first, static_cast<unsigned>(keep) + 1);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Runs the child program named on the command line; false when the command
// line names none (then the executable runs its tests).
inline bool RunChildProgram(int argc, char** argv, int* exitCode)
{
    if (argc < 3 || std::string(argv[1]) != kChildProgramFlag)
        return false;
    const auto it = ChildPrograms().find(argv[2]);
    if (it == ChildPrograms().end()) {
        *exitCode = 126;
        return true;
    }
    *exitCode = it->second(std::vector<std::string>(argv + 3, argv + argc));
    return true;
}

// Starts a forked child that runs body and exits with its result (0..255).
// Only for bodies of async-signal-safe calls (see above); others are child
// programs.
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
// killed after timeoutMs of real time (scaled, TimeScale.h).
inline int Reap(pid_t pid, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(vek::test::ScaledMs(timeoutMs));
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
    void Signal() { SignalFd(fd[1]); }
    // Waits up to timeoutMs of real time for one byte.
    bool Await(int timeoutMs = 10000) { return AwaitFd(fd[0], timeoutMs); }
    // The ends as a child program's arguments: {read end, write end}.
    std::vector<std::string> Args() const { return {std::to_string(fd[0]), std::to_string(fd[1])}; }
    std::vector<int> Fds() const { return {fd[0], fd[1]}; }

    // The same for a child program, given the pipe's ends by number.
    static void SignalFd(int writeEnd) { [[maybe_unused]] auto n = write(writeEnd, "x", 1); }
    static bool AwaitFd(int readEnd, int timeoutMs = 10000)
    {
        pollfd p{readEnd, POLLIN, 0};
        char c;
        return poll(&p, 1, timeoutMs) == 1 && read(readEnd, &c, 1) == 1;
    }
};

}  // namespace vek::platform::test

