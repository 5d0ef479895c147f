// Tray mode, built as a module that the program loads only on a desktop, so
// that a headless server never maps the graphical libraries.
#pragma once

// Runs the shell with the tray front end. Returns false at once when there is
// no system tray (the caller then runs headless); otherwise does not return.
extern "C" bool VelmoraRunTrayShell(int* argc, char** argv, void (*onListening)());

// The module's file name, beside the executable.
inline constexpr const char* TrayModuleName = "velmora-tray.so";
inline constexpr const char* TrayEntryName = "VelmoraRunTrayShell";
