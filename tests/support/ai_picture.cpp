/*
 * Paints a picture in memory, saves it as a PNG, then writes settings naming the service, and
 * returns the pixels with both paths.
 */
#include "support/ai_picture.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>

#include "support/golden.h"

namespace testsupport {

AiPicture write_ai_picture(const XSession& x, const std::string& base_url, bool consent) {
    AiPicture s;
    // Blue follows the column: i / 4 is the pixel's index and % 1000 its column, so column 999
    // gives 249, within a byte.
    for (std::size_t i = 0; i < s.plain.pixels.size(); i += 4)
        s.plain.pixels[i] = 60, s.plain.pixels[i + 1] = 90, s.plain.pixels[i + 2] = std::uint8_t((i / 4) % 1000 / 4),
        s.plain.pixels[i + 3] = 255;
    s.pic = x.home() / "pic.png";
    write_png(s.plain, s.pic);
    s.settings = x.config_home() / "Orvanta" / "settings.json";
    // An ofstream creates no directories, and its failure to open would go unnoticed here.
    std::filesystem::create_directories(s.settings.parent_path());
    std::ofstream(s.settings) << nlohmann::json{{"output_dir", (x.home() / "shots").string()},
                                                {"ai_provider", "Custom"},
                                                {"ai_base_url", base_url},
                                                {"ai_model", "vision-1"},
                                                {"ai_consent", consent}}
                                     .dump(2);
    return s;
}

}  // namespace testsupport
