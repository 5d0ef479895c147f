// An immutable value that readers on any thread take while one writer
// replaces it: each reader gets one whole version, never a mix of two.
#pragma once

#include <memory>
#include <mutex>

namespace velmora::platform {

template <class T> class SharedSnapshot
{
public:
    SharedSnapshot() = default;
    explicit SharedSnapshot(std::shared_ptr<const T> value) : value_(std::move(value)) {}

    [[nodiscard]] std::shared_ptr<const T> Load() const
    {
        // A short lock rather than std::atomic<std::shared_ptr>: the standard
        // library shipped with g++ 12 leaves the reference handover unordered
        // for ThreadSanitizer.
        std::lock_guard lock(mutex_);
        return value_;
    }

    void Store(std::shared_ptr<const T> value)
    {
        std::lock_guard lock(mutex_);
        value_.swap(value);
        // The old version is released outside the lock (when `value` ends).
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const T> value_;
};

} // namespace velmora::platform
