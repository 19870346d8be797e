#pragma once
// The capture back-end of a Wayland session: the desktop's screenshot portal
// over the D-Bus session bus (GDBus, on the capture thread's own main
// context). One kept bus connection; each capture is one portal request whose
// Response is accepted only from the portal's own unique bus name.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/snapshot.h"
#include "core/result.h"
#include "platform/platform.h"

namespace wayland {

struct PortalOptions {
    // How long one request may wait for its answer; room for a first-use
    // permission dialog.
    std::chrono::milliseconds limit{std::chrono::minutes(2)};
};

// The portal back-end. Opens nothing yet: the bus connection is made by the
// first capture and kept. Must be used from one thread only.
std::unique_ptr<capture::CaptureBackend> open_portal_backend(PortalOptions options = {});

// The path of a capture URI: "file:///..." or "file://localhost/...",
// percent-decoded, absolute, valid UTF-8 and without NUL. Error detail: the
// "URI de capture inattendue" text (no key).
Result<std::string> uri_to_path(std::string_view uri);

// The answer's file: path from the URI, read, decoded, then deleted. A file
// that cannot be read or decoded stays. Errors carry no key.
Result<SharedImage> take_capture_file(std::string_view uri);

// One picture per monitor: the whole picture for fewer than two monitors,
// else each monitor's part of it on black.
std::vector<MonitorImage> split_monitors(const SharedImage& picture, const std::vector<geom::MonitorInfo>& monitors);

// The request object the portal creates for `token` on the connection whose
// unique name is `unique_name` (":1.42" -> ".../request/1_42/<token>").
std::string request_path(std::string_view unique_name, std::string_view token);

}  // namespace wayland
