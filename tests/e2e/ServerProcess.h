// Runs the real server binary for the end-to-end tests: a child process made
// with fork and exec, its standard output and error collected through pipes.
// Only that child's pid is ever signalled.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace velmora::e2e {

using namespace std::chrono_literals;

class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the binary with these arguments (the program name is added).
    // False when the process could not be made.
    bool Spawn(const std::vector<std::string>& arguments);

    // Later Spawn calls run this binary instead of the one built here.
    void UseBinary(std::string path) { binary_ = std::move(path); }

    // Later Spawn calls run the binary as this user and group, without
    // supplementary groups (the test must be root to ask for it).
    void RunAs(uid_t user, gid_t group)
    {
        user_ = user;
        group_ = group;
    }

    // Starts `--headless --listen 127.0.0.1:PORT --ini PATH` on a free port
    // and waits for the listening line; tries other ports when the first
    // turns out to be taken ("Bind failed"). False when it never listened;
    // Stderr() then tells why.
    bool StartServing(const std::string& iniPath);

    // Waits for the line "Velmora listening on 127.0.0.1:PORT" on standard
    // output; false when the process ended or the wait ran out first.
    bool WaitListening(std::uint16_t port, std::chrono::milliseconds wait = 5000ms);
    // Waits for the line "Velmora listening on ENDPOINT" ("[::1]:5300" for
    // IPv6); false when the process ended or the wait ran out first.
    bool WaitListeningOn(std::string_view endpoint, std::chrono::milliseconds wait = 5000ms);

    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    bool IsRunning() const { return pid_ > 0 && !status_; }

    bool Signal(int signal) const;
    // Waits for the process to end and reaps it. Gives the exit code (or 128
    // plus the signal that ended it); nullopt when it still runs after the
    // wait.
    std::optional<int> WaitExit(std::chrono::milliseconds wait);
    // SIGTERM, then SIGKILL when it has not ended after the grace time;
    // reaps it and gives what WaitExit gives.
    int Stop(std::chrono::milliseconds grace = 5000ms);

    // User plus system CPU time of the whole process so far.
    std::chrono::microseconds CpuTime() const;
    // Number of open descriptors of the process (from /proc/PID/fd).
    int OpenDescriptors() const;

    // What the process wrote so far.
    const std::string& Stdout();
    const std::string& Stderr();

private:
    void Drain(std::chrono::milliseconds wait);
    void ClosePipes();

    pid_t pid_ = -1;
    std::string binary_;
    std::optional<uid_t> user_;
    gid_t group_ = 0;
    std::optional<int> status_;
    std::uint16_t port_ = 0;
    int stdoutPipe_ = -1;
    int stderrPipe_ = -1;
    std::string stdout_;
    std::string stderr_;
};

} // namespace velmora::e2e
