/*
 * Runs a child binary through fork and exec and collects its standard output and error through two
 * nonblocking pipes into strings. Spawn sets the pid and the pipe descriptors, and Drain reads
 * from the pipes only when Stdout, Stderr, WaitExit or WaitListeningOn calls it. status_ is set
 * once waitpid reaps the child, and Signal, Stop and the destructor check it before using the pid.
 * StartServing joins Spawn and WaitListening and retries on a new port.
 */
#include "ServerProcess.h"

#include "support/common/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef VELMORA_BINARY
#error "VELMORA_BINARY must name the server binary"
#endif

namespace velmora::e2e {

namespace {

using test::FreePort;
using test::RemainingMs;

using Clock = std::chrono::steady_clock;

// Gives the exit code, or 128 plus the signal number the way shells do: SIGKILL (9) gives 137. Any
// other status gives -1.
int DecodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// The child is stopped before the pipes are closed, so the final Drain inside Stop still reads its
// last output.
ServerProcess::~ServerProcess()
{
    if (pid_ > 0 && !status_)
        Stop();
    ClosePipes();
}

bool ServerProcess::Spawn(const std::vector<std::string>& arguments)
{
    int out[2];
    int err[2];
    // O_CLOEXEC keeps these pipes out of the exec'd binary. The dup2 copies on 1 and 2 do not
    // carry the flag, so they stay open.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    // The argument strings are built before fork. argv points into words, which must outlive
    // execv.
    std::vector<std::string> words{binary_.empty() ? std::string(VELMORA_BINARY) : binary_};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The limit is read before fork, for the fallback close loop in the child.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: a clean signal state, no descriptors of the test but
        // the three standard ones, then the server.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGPIPE})
            ::signal(signal, SIG_DFL);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // If close_range fails, the loop closes descriptors one by one up to the soft limit, or up
        // to 65536 when the limit is unlimited.
        if (::close_range(3, ~0U, 0) != 0) {
            const rlim_t limit = files.rlim_cur == RLIM_INFINITY ? 65536 : files.rlim_cur;
            for (rlim_t fd = 3; fd < limit; ++fd)
                ::close(static_cast<int>(fd));
        }
        // The order is needed: once setuid leaves root, setgroups and setgid would fail. Exit code
        // 126 tells this failure apart from the 127 of a failed execv.
        if (user_ &&
            (::setgroups(0, nullptr) != 0 || ::setgid(group_) != 0 || ::setuid(*user_) != 0))
            _exit(126);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Both write ends are closed on either path, so each read end reports end of file once the
    // child's copies close.
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    pid_ = pid;
    status_.reset();
    // The read ends are set nonblocking below, so Drain's read loop stops at an empty pipe instead
    // of blocking.
    stdoutPipe_ = out[0];
    stderrPipe_ = err[0];
    ::fcntl(stdoutPipe_, F_SETFL, O_NONBLOCK);
    ::fcntl(stderrPipe_, F_SETFL, O_NONBLOCK);
    stdout_.clear();
    stderr_.clear();
    return true;
}

bool ServerProcess::StartServing(const std::string& iniPath)
{
    // Each of the five tries takes a fresh FreePort. A failure other than "Bind failed" ends the
    // tries at once.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::uint16_t port = FreePort();
        if (!Spawn(
                {"--headless", "--listen", "127.0.0.1:" + std::to_string(port), "--ini", iniPath}))
            return false;
        if (WaitListening(port))
            return true;
        // Someone may have taken the port in between: try another one.
        const bool bindFailed = Stderr().find("Bind failed") != std::string::npos;
        // Stderr was read before this Stop. A child that already exited is not signalled.
        if (!status_)
            Stop();
        if (!bindFailed)
            return false;
    }
    return false;
}

bool ServerProcess::WaitListening(std::uint16_t port, std::chrono::milliseconds wait)
{
    if (!WaitListeningOn("127.0.0.1:" + std::to_string(port), wait))
        return false;
    port_ = port;
    return true;
}

bool ServerProcess::WaitListeningOn(std::string_view endpoint, std::chrono::milliseconds wait)
{
    const std::string line = "Velmora listening on " + std::string(endpoint) + "\n";
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (stdout_.find(line) != std::string::npos)
            return true;
        if (status_ || Clock::now() >= deadline)
            return false;
        // Drain waits up to 50 ms for output. WaitExit(0ms) reaps a server that has ended, so the
        // status_ check stops the loop.
        Drain(50ms);
        WaitExit(0ms);
    }
}

bool ServerProcess::Signal(int signal) const
{
    return pid_ > 0 && !status_ && ::kill(pid_, signal) == 0;
}

std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds wait)
{
    if (pid_ <= 0)
        return std::nullopt;
    const auto deadline = Clock::now() + wait;
    while (!status_) {
        int status = 0;
        // WNOHANG polls without blocking. EINTR is retried; any other error records -1.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = DecodeStatus(status);
            break;
        }
        if (done < 0 && errno != EINTR) {
            status_ = -1;
            break;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        // Drain doubles as the sleep between polls and never waits past the deadline. It also
        // keeps the pipes empty, so a child blocked on a full pipe can still end.
        Drain(std::min(20ms, std::chrono::milliseconds(RemainingMs(deadline))));
    }
    // Picks up output the child wrote just before it ended.
    Drain(0ms);
    return status_;
}

int ServerProcess::Stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0)
        return -1;
    if (!status_) {
        Signal(SIGTERM);
        // If the grace time runs out, SIGKILL follows, and then a long final wait to reap the
        // child.
        if (!WaitExit(grace)) {
            ::kill(pid_, SIGKILL);
            WaitExit(10000ms);
        }
    }
    return status_.value_or(-1);
}

std::chrono::microseconds ServerProcess::CpuTime() const
{
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks: fields are counted
    // from the last ")". utime and stime are fields 14 and 15.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::chrono::microseconds(-1);
    // The first field after ")" is field 3, so the loop starts counting at 3.
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::stoull(field);
        if (number == 15)
            stime = std::stoull(field);
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // Clock ticks become microseconds: 250 ticks at 100 ticks a second gives 2,500,000 µs.
    return std::chrono::microseconds((utime + stime) * 1000000ULL /
                                     static_cast<unsigned long long>(ticks));
}

int ServerProcess::OpenDescriptors() const
{
    DIR* folder = ::opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
    if (folder == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips "." and "..". Descriptor entries are all digits.
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(folder);
    return count;
}

const std::string& ServerProcess::Stdout()
{
    Drain(0ms);
    return stdout_;
}

const std::string& ServerProcess::Stderr()
{
    Drain(0ms);
    return stderr_;
}

void ServerProcess::Drain(std::chrono::milliseconds wait)
{
    pollfd pipes[2] = {{stdoutPipe_, POLLIN, 0}, {stderrPipe_, POLLIN, 0}};
    // With both pipes closed, it still sleeps, so callers that loop on Drain keep their pace.
    if (stdoutPipe_ == -1 && stderrPipe_ == -1) {
        std::this_thread::sleep_for(wait);
        return;
    }
    // Returns when the wait ran out or poll failed.
    if (::poll(pipes, 2, static_cast<int>(wait.count())) <= 0)
        return;
    // Each open pipe is read until it is empty (read returns below zero) or at end of file.
    for (auto [pipe, text] :
         {std::pair{&stdoutPipe_, &stdout_}, std::pair{&stderrPipe_, &stderr_}}) {
        if (*pipe == -1)
            continue;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(*pipe, chunk, sizeof chunk);
            if (got > 0) {
                text->append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            // At end of file the pipe is closed and marked -1, and later Drain calls skip it.
            if (got == 0) {
                ::close(*pipe);
                *pipe = -1;
            }
            break;
        }
    }
}

void ServerProcess::ClosePipes()
{
    // Setting -1 makes a second call harmless.
    for (int* pipe : {&stdoutPipe_, &stderrPipe_}) {
        if (*pipe != -1)
            ::close(*pipe);
        *pipe = -1;
    }
}

} // namespace velmora::e2e
