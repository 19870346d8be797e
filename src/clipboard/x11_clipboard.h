#pragma once
// The X11 clipboard handle used by the clipboard worker (internal header).
// Copies own the CLIPBOARD selection from a serving thread with its own
// connection; pastes read it on the caller's thread over a second connection.

#include <cstdint>
#include <memory>
#include <vector>

#include "clipboard/clipboard.h"
#include "core/result.h"
#include "render/image.h"

namespace clipboard::detail {

// The fixed English texts of the handle's failures (kept untranslated).
inline constexpr const char* NOT_AVAILABLE =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr const char* NOT_SUPPORTED =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr const char* OCCUPIED =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* CONVERSION =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";
// "Unknown error while interacting with the clipboard: {}" with a description.
std::string unknown_failure(const std::string& what);

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class X11Clipboard {
public:
    // Connects to `display` (empty: $DISPLAY) and starts the serving thread;
    // nullptr when there is no X server to talk to.
    static std::unique_ptr<X11Clipboard> open(const Options& options);
    ~X11Clipboard();  // stops serving; the selection goes with the connection
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    // False once a connection broke; the worker then opens a new handle.
    bool alive() const;
    // Takes the selection with `png` as its image/png contents (blocking,
    // a few milliseconds). Error detail: one of the texts above.
    Result<void> set_image(SharedImage image, Bytes png);
    // The clipboard's picture: ours directly, another owner's through the
    // selection (image/png first, then other image types), within the paste
    // time-out. Error detail: one of the texts above.
    Result<SharedImage> get_image();

    struct State;

private:
    explicit X11Clipboard(std::unique_ptr<State> s);
    std::unique_ptr<State> m_s;
};

}  // namespace clipboard::detail
