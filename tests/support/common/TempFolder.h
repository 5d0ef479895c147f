// A temporary folder for a test's files, and reading a file back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::test {

// A folder of its own under the temporary directory, removed with everything
// in it when the object ends.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // Writes (or rewrites in place) a file in the folder and gives its path.
    std::string Write(std::string_view name, std::string_view content) const;

private:
    std::string path_;
};

// The whole content of a file, or nullopt when it cannot be opened.
[[nodiscard]] std::optional<std::string> FileBytes(const std::string& path);

} // namespace velmora::test
