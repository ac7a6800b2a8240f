// The server harness as a child process (started by posix_spawn, so nothing
// of this multi-threaded process runs in the child before exec): its control
// lines, and the port it serves, which it sets as the remote backend's port.
// Every wait is bounded in real time; a harness that overstays is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "remote/RemoteHal.h"
#include "remote/harness/ProcessResources.h"
#include "remote/harness/RemoteScenario.h"

extern char** environ;

namespace vek::remote::test {

class HarnessProcess {
public:
    // Starts the harness (or another program given with its arguments);
    // Port() is 0 when it did not come up.
    // ready: the line that tells it is up ("listening <port>" for a server;
    // a server's port is then set as the remote backend's when setPort); ""
    // for a program that tells nothing.
    explicit HarnessProcess(std::vector<std::string> argv = {VEK_REMOTE_HARNESS, "--tag", ScenarioTag()},
                            bool setPort = true,
                            const std::string& ready = "listening ")
        : m_setPort(setPort)
    {
        signal(SIGPIPE, SIG_IGN);  // a harness that died must not take the test with it
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        const std::string line = ready.empty() ? std::string() : Expect(ready);
        m_ready = ready.empty() || !line.empty();
        if (m_ready && ready == "listening ")
            m_port = uint16_t(std::stoul(line.substr(10)));
        if (m_port != 0 && setPort)
            VekUsb_remote_SetPort(std::to_string(m_port).c_str());
    }
    ~HarnessProcess()
    {
        if (m_pid > 0) {
            Send("quit");
            if (Wait(10000) == -1000)
                Kill(SIGKILL);
        }
        if (m_in >= 0)
            close(m_in);
        if (m_out >= 0)
            close(m_out);
        if (m_setPort)
            VekUsb_remote_SetPort(nullptr);
    }
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;

    uint16_t Port() const { return m_port; }
    bool Ready() const { return m_ready; }
    pid_t Pid() const { return m_pid; }

    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (m_in >= 0)
            [[maybe_unused]] auto n = write(m_in, text.data(), text.size());
    }
    // The next line beginning with prefix (other lines, traces, skipped);
    // "" when none came within timeoutMs of real time.
    std::string Expect(const std::string& prefix, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_out < 0)
                return "";
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                return "";
            char chunk[4096];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            m_buffer.append(chunk, size_t(n));
        }
    }
    // One command and the first line of its answer.
    std::string Ask(const std::string& line, const std::string& prefix)
    {
        Send(line);
        return Expect(prefix);
    }
    // The lines up to "end" of a log dump.
    std::vector<std::string> Log(const std::string& serial)
    {
        Send("log " + serial);
        std::vector<std::string> lines;
        for (;;) {
            std::string line = Expect("");
            if (line.empty() || line == "end")
                return lines;
            if (line.rfind("e ", 0) == 0)
                lines.push_back(line);
        }
    }
    // The harness's descriptors, threads and RSS ("resources" line); -1s
    // when it did not answer.
    ProcessResources Resources()
    {
        ProcessResources r;
        const std::string line = Ask("resources", "resources ");
        if (!line.empty())
            std::sscanf(line.c_str(), "resources %ld %ld %ld", &r.fds, &r.threads, &r.rssKiB);
        return r;
    }
    // The ids of the sessions of a kind, in id order.
    std::vector<uint32_t> SessionIds(uint32_t kind)
    {
        std::vector<uint32_t> ids;
        const std::string line = Ask("ids", "ids");
        size_t at = 3;
        while (at < line.size()) {
            unsigned long id = 0, k = 0;
            int used = 0;
            if (std::sscanf(line.c_str() + at, " %lu:%lu%n", &id, &k, &used) != 2)
                break;
            if (k == kind)
                ids.push_back(uint32_t(id));
            at += size_t(used);
        }
        return ids;
    }
    void Kill(int signal)
    {
        if (m_pid > 0)
            kill(m_pid, signal);
    }
    // Exit code, -signal, or -1000 after timeoutMs of real time.
    int Wait(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (m_pid > 0) {
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= end)
                return -1000;
            usleep(1000);
        }
        return -2000;
    }

private:
    bool m_setPort = true;
    bool m_ready = false;
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    uint16_t m_port = 0;
    std::string m_buffer;
};

}  // namespace vek::remote::test
