// Test helpers that need the server's own libraries: they drive the main
// thread's message layer or point the INI store at a file of the test's.
// Helpers that need nothing of the server are in support/common.
#pragma once

#include "support/common/TempFolder.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::test {

// Handles the main thread's messages until `done` holds or `limit` has
// passed; true when `done` holds. Main thread.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// Keeps handling the main thread's messages for the whole period. Main
// thread.
void PumpFor(std::chrono::milliseconds period);

// Handles every message that is waiting now, and returns without waiting.
// Main thread.
void DrainMessages();

// A temporary INI file that the INI store reads while the object lives; the
// store's previous file is restored afterwards. Main thread only.
class TempIni
{
public:
    explicit TempIni(std::string_view content = {});
    ~TempIni();
    TempIni(const TempIni&) = delete;
    TempIni& operator=(const TempIni&) = delete;

    // Rewrites the file from outside the store (as another program would).
    void Write(std::string_view content) const;
    const std::string& Path() const { return path_; }
    const std::string& Folder() const { return folder_.Path(); }

private:
    TempFolder folder_;
    std::string path_;
    std::string previous_;
};

} // namespace velmora::test
