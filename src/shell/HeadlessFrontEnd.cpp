/*
 * Writes the headless front end's errors to standard error, prefixed with the program name,
 * flushed at once.
 */
#include "shell/HeadlessFrontEnd.h"

#include <cstdio>

namespace velmora::shell {

void THeadlessFrontEnd::ShowError(std::string_view text)
{
    std::fprintf(stderr, "%s Error: %.*s\n", AppName.data(), static_cast<int>(text.size()),
                 text.data());
    std::fflush(stderr);
}

} // namespace velmora::shell
