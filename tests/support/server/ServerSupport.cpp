/*
 * Pumps the main thread's messages in short waits until a condition holds or a deadline passes,
 * and points the INI store at a TempIni's file, giving back the previous file when the object
 * ends.
 */
#include "support/server/ServerSupport.h"

#include "config/IniStore.h"
#include "platform/MessageLayer.h"

#include <filesystem>

namespace velmora::test {

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        platform::WaitAndPump(std::chrono::milliseconds(5));
    }
    return true;
}

void PumpFor(std::chrono::milliseconds period)
{
    const auto deadline = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < deadline)
        platform::WaitAndPump(std::chrono::milliseconds(10));
}

void DrainMessages()
{
    while (platform::PumpOneMessage()) {
    }
}

// folder_ is declared before path_, so the folder exists when path_ is built; the store's old file
// name is kept before IniUseFile switches.
TempIni::TempIni(std::string_view content)
    : path_(folder_.Path() + "/velmora.INI"), previous_(config::IniFileName())
{
    Write(content);
    config::IniUseFile(path_);
}

TempIni::~TempIni()
{
    config::IniUseFile(previous_);
}

void TempIni::Write(std::string_view content) const
{
    // Write beside and rename, so the file's identity changes as any editor's
    // save would change it.
    folder_.Write("velmora.INI.new", content);
    // The name renamed from must match the one written just above.
    std::filesystem::rename(path_ + ".new", path_);
}

} // namespace velmora::test
