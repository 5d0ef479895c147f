// A stand-in for the tray module: it has no tray shell, only the error box,
// which writes its text to the file VELMORA_TEST_BOX_FILE names, so that a
// test can see what a second copy in tray mode shows.
#include <cstdio>
#include <cstdlib>

extern "C" void velmora_tray_show_error(const char* text)
{
    const char* path = std::getenv("VELMORA_TEST_BOX_FILE");
    if (path == nullptr)
        return;
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fputs(text, file);
        std::fclose(file);
    }
}
