#pragma once
// Commands of the application share the byte range of CaptureMode: 0-6 are
// captures in that mode, 7-14 the commands below.

#include <cstdint>

enum class Command : std::uint8_t {
    OpenLast = 7,        // open the last saved capture
    OpenFile = 8,        // open an image file
    PasteImage = 9,      // image from the clipboard
    OpenFolder = 10,     // open the captures folder
    Show = 11,           // show the main window
    ShowEditor = 12,     // show the editor
    Preferences = 13,
    Quit = 14,
};
