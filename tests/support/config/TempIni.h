// Test helpers that point the server's INI store at a file of the test's,
// and make that file read-only for a while.
#pragma once

#include "support/common/TempFolder.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::test {

// An INI text with CR LF lines: the common section with the given SOA serial,
// and one zone entry (www.example.com=192.0.2.1).
[[nodiscard]] std::string IniWithSerial(std::int32_t serial);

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

// What ReadOnlyIni takes the write access away from.
enum class ReadOnlyPart
{
    File,         // the file; its folder still takes new files
    Folder,       // the folder: no new file can replace the file there
    FileAndFolder // both
};

// Makes the INI file of `ini` one that this process may read but not write,
// while it lives: as root (who may write anything), by acting as the user
// "nobody" on a file and folder of root's; otherwise by taking the write bits
// away. The file may be missing. Main thread only, with no other thread of
// the test making files meanwhile.
class ReadOnlyIni
{
public:
    explicit ReadOnlyIni(const TempIni& ini, ReadOnlyPart part = ReadOnlyPart::FileAndFolder);
    ~ReadOnlyIni();
    ReadOnlyIni(const ReadOnlyIni&) = delete;
    ReadOnlyIni& operator=(const ReadOnlyIni&) = delete;

private:
    const TempIni& ini_;
    bool asNobody_ = false;
};

} // namespace velmora::test
