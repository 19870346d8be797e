/*
 * Matches capture words exactly; WindowPick and ScreenPick have no word, and anything else, the
 * empty word included, gives nullopt.
 */
#include "core/command.h"

std::optional<CaptureMode> capture_mode_from_word(std::string_view word) {
    if (word == "region") return CaptureMode::Region;
    if (word == "window") return CaptureMode::ActiveWindow;
    if (word == "screen") return CaptureMode::ScreenUnderPointer;
    if (word == "all") return CaptureMode::AllScreens;
    if (word == "last") return CaptureMode::LastRegion;
    return std::nullopt;
}
