#include "support/config/TempIni.h"

#include "config/IniStore.h"

#include <filesystem>

namespace velmora::test {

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
    std::filesystem::rename(path_ + ".new", path_);
}

} // namespace velmora::test
