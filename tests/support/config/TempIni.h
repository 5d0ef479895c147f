// A test helper that points the server's INI store at a file of the test's.
#pragma once

#include "support/common/TempFolder.h"

#include <string>
#include <string_view>

namespace velmora::test {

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
