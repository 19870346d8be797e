#pragma once
// The program's entry: the command line, handing a request to a running
// instance, and the start of the gui loop with the main window's options.
// The scan and the path rule are pure, so tests take them without a process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"

namespace entry {

// What the command line asks for.
struct CommandLine {
    std::optional<std::string> screenshot_path;  // --screenshot PATH, the last one
    std::optional<std::string> file_to_open;     // first argument not starting with "--"
    std::optional<Command> request;              // a capture, Show, or none
    std::optional<std::string> capture_word;     // the word of a capture request
    std::optional<std::string> error;            // ready English text: print it and end
    std::optional<std::string> ignored;          // the arguments a file to open set aside, as typed
    bool any_capture = false;                    // some argument equals "--capture"
};

// Scans the arguments after the program name. Never fails: a command-line
// error comes back in `error` (only when no file was given and there is no
// screenshot path).
CommandLine scan_arguments(const std::vector<std::string>& args);

// The path made absolute on its text alone: "." and repeated "/" dropped,
// ".." kept, a leading "//" kept, a trailing "/" kept. None for an empty path
// or a relative one without a working folder.
std::optional<std::string> make_absolute(std::string_view path, std::string_view cwd);

// The request line for a running instance, or none when it must not be sent
// (no absolute path, not UTF-8, a line break inside).
std::optional<std::string> forward_message(const CommandLine& cl, std::string_view cwd);

// The window starts hidden: no file, no "--capture", no screenshot, and the
// setting on.
bool starts_hidden(const CommandLine& cl, bool start_hidden_setting);

// The whole entry: returns the exit status.
int run(int argc, char** argv);

}  // namespace entry
