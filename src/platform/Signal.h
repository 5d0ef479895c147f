// A wake-up signal for one waiting thread, on a bare futex: Release wakes the
// waiter (or lets its next Acquire pass at once), Acquire sleeps until then.
// It never spins or yields: a handoff costs one wake and one wait at most.
#pragma once

#include <atomic>
#include <chrono>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace velmora::platform {

class TSignal
{
public:
    // Any thread.
    void Release()
    {
        if (state_.exchange(Signalled, std::memory_order_acq_rel) == Sleeping)
            Futex(FUTEX_WAKE_PRIVATE, Signalled, nullptr);
    }

    // The one waiting thread.
    void Acquire() { (void)Wait(nullptr); }

    // False when `timeout` passed without a Release.
    [[nodiscard]] bool AcquireFor(std::chrono::nanoseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        return Wait(&deadline);
    }

private:
    static constexpr int Idle = 0;
    static constexpr int Signalled = 1;
    static constexpr int Sleeping = 2;

    bool Wait(const std::chrono::steady_clock::time_point* deadline)
    {
        for (;;) {
            int state = state_.load(std::memory_order_acquire);
            if (state == Signalled) {
                if (state_.compare_exchange_strong(state, Idle, std::memory_order_acquire))
                    return true;
                continue;
            }
            if (state == Idle &&
                !state_.compare_exchange_strong(state, Sleeping, std::memory_order_acq_rel))
                continue;
            timespec left{};
            if (deadline != nullptr) {
                const auto rest = *deadline - std::chrono::steady_clock::now();
                if (rest <= std::chrono::nanoseconds::zero()) {
                    // Give up, unless a Release came meanwhile.
                    int sleeping = Sleeping;
                    if (state_.compare_exchange_strong(sleeping, Idle, std::memory_order_acq_rel))
                        return false;
                    continue;
                }
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count();
                left.tv_sec = static_cast<time_t>(ns / 1000000000);
                left.tv_nsec = static_cast<long>(ns % 1000000000);
            }
            Futex(FUTEX_WAIT_PRIVATE, Sleeping, deadline != nullptr ? &left : nullptr);
        }
    }

    long Futex(int operation, int value, const timespec* timeout)
    {
        return ::syscall(SYS_futex, reinterpret_cast<int*>(&state_), operation, value, timeout,
                         nullptr, 0);
    }

    std::atomic<int> state_{Idle};
    static_assert(sizeof(std::atomic<int>) == sizeof(int));
};

} // namespace velmora::platform
