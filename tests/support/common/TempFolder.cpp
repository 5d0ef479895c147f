/*
 * A private folder under the system temporary directory holds a test's files and is removed whole
 * when the object ends; FileBytes reads any file back.
 */
#include "support/common/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmora::test {

TempFolder::TempFolder()
{
    // mkdtemp fills in the X's in place, so path_ is taken from the pattern afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Write(std::string_view name, std::string_view content) const
{
    const std::string path = path_ + "/" + std::string(name);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes, so a write that fails only at flush still shows in the check.
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::optional<std::string> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace velmora::test
