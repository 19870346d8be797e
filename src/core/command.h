#pragma once
// What the application is asked to do, from any road: the tray menu, the
// global shortcuts, the home window, the single-instance server and the
// command line. One byte on every road; 0-6 are the capture modes and share
// CaptureMode's numbers, so a capture request needs no translation.

#include <cstdint>
#include <optional>
#include <string_view>

enum class Command : std::uint8_t {
    Region = 0,
    ActiveWindow = 1,
    WindowPick = 2,
    ScreenUnderPointer = 3,
    ScreenPick = 4,
    AllScreens = 5,
    LastRegion = 6,
    OpenLast = 7,     // open the last saved capture
    OpenFile = 8,     // open an image file
    PasteImage = 9,   // image from the clipboard
    OpenFolder = 10,  // open the captures folder
    Show = 11,        // show the main window
    ShowEditor = 12,  // show the editor
    Preferences = 13,
    Quit = 14,
};

// A capture command whose sender already holds the capture worker's busy
// flag (CommandSink::claim_capture), so the worker must not test it again.
enum class Claimed : bool { No = false, Yes = true };

constexpr std::uint8_t code_of(Command c) { return static_cast<std::uint8_t>(c); }
// Commands 0-6 go to the capture worker; the others run on the UI thread.
constexpr bool is_capture(Command c) { return code_of(c) <= code_of(Command::LastRegion); }
// The command a byte names; none for a byte past Quit.
constexpr std::optional<Command> command_from_code(std::uint8_t code) {
    if (code > code_of(Command::Quit)) return std::nullopt;
    return static_cast<Command>(code);
}

// The capture commands' numbers, taken from them, so that a mode and its
// command cannot drift apart.
enum class CaptureMode : std::uint8_t {
    Region = code_of(Command::Region),
    ActiveWindow = code_of(Command::ActiveWindow),
    WindowPick = code_of(Command::WindowPick),
    ScreenUnderPointer = code_of(Command::ScreenUnderPointer),
    ScreenPick = code_of(Command::ScreenPick),
    AllScreens = code_of(Command::AllScreens),
    LastRegion = code_of(Command::LastRegion),
};

// The capture command of a mode: the same number.
constexpr Command capture_command(CaptureMode m) { return static_cast<Command>(static_cast<std::uint8_t>(m)); }
// The mode of a capture command; none for the other commands.
constexpr std::optional<CaptureMode> capture_mode_of(Command c) {
    if (!is_capture(c)) return std::nullopt;
    return static_cast<CaptureMode>(code_of(c));
}

// The capture words of the command line and the single-instance protocol:
// region, window, screen, all, last (exact, lower case).
std::optional<CaptureMode> capture_mode_from_word(std::string_view word);

// A command with its claim mark, on the capture channel and on its way to
// the UI thread. A claimed one's caller holds busy already (claim_capture):
// the capture worker takes it without testing busy again.
struct CommandPayload {
    Command command = Command::Show;
    Claimed claimed = Claimed::No;
    friend bool operator==(const CommandPayload&, const CommandPayload&) = default;
};

// Where the roads from outside the UI thread (the global shortcuts, the tray
// menu, the single-instance server) send what they are asked. Any thread.
class CommandSink {
public:
    // Captures go to the capture worker (a claimed one travels with the
    // mark), any other command to the UI thread.
    virtual void request(Command command, Claimed claimed = Claimed::No) = 0;
    // Sets busy for a capture about to be asked for; false when a capture or
    // its follow-up runs already, so the request would be dropped. Lets a
    // caller that must say whether it was taken (the instance server) know.
    virtual bool claim_capture() = 0;

protected:
    ~CommandSink() = default;
};
