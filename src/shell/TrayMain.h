// Tray mode, built as a module that the program loads only on a desktop, so
// that a headless server never maps the graphical libraries.
#pragma once

// Runs the shell with the tray front end. Returns false at once when Qt has
// no real display (the caller then runs headless); otherwise does not
// return. The server starts at once; the icon shows whenever a tray is there,
// also when the tray starts later or restarts.
extern "C" bool VelmoraRunTrayShell(int* argc, char** argv, void (*onListening)());

// Shows a modal "Velmora Error" box with `text` and returns when the user has
// closed it. Makes the QApplication when none exists yet, so it needs a
// display (DesktopAvailable). For messages the program has to give before or
// instead of running the shell.
extern "C" void velmora_tray_show_error(const char* text);

// The module's file name, beside the executable.
inline constexpr const char* TrayModuleName = "velmora-tray.so";
inline constexpr const char* TrayEntryName = "VelmoraRunTrayShell";
inline constexpr const char* TrayShowErrorName = "velmora_tray_show_error";
