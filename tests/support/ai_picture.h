#pragma once
// The AI end-to-end cases' and benchmark's start: a plain 1000 x 500 picture
// in the home, and settings that point the Custom provider at a local service.

#include <filesystem>
#include <string>

#include "render/image.h"
#include "support/x_session.h"

namespace testsupport {

struct AiPicture {
    Image plain{1000, 500};
    std::filesystem::path pic;       // home()/"pic.png"
    std::filesystem::path settings;  // the program's settings.json
};

// Writes both; `base_url` is the service's API root (…/v1), `consent` the
// stored answer to sending pictures. Fails the test when the picture cannot
// be written.
AiPicture write_ai_picture(const XSession& x, const std::string& base_url, bool consent);

}  // namespace testsupport
