#pragma once
// Settings: the one persisted record of the program's options. Its fields, in
// declaration order, are the keys of settings.json. Plain record with its
// defaults; secrets never enter it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "capture/snapshot.h"

enum class Theme : std::uint8_t { Dark = 0, Light = 1, System = 2 };
enum class OutputFormat : std::uint8_t { Png = 0, Jpg = 1, Bmp = 2, Gif = 3, Tiff = 4 };
enum class AiProvider : std::uint8_t {
    OpenAi = 0, Anthropic = 1, Gemini = 2, Grok = 3, DeepSeek = 4, Glm = 5,
    OllamaLocal = 6, OllamaCloud = 7, Mistral = 8, OpenRouter = 9, Custom = 10,
};

const char* output_format_extension(OutputFormat f);  // png, jpg, bmp, gif, tiff

struct Settings {
    std::uint32_t version = 2;
    Theme theme = Theme::Dark;
    std::string language = "en";
    std::string region_hotkey = "PrintScreen";
    std::string window_hotkey = "Alt + PrintScreen";
    std::string screen_hotkey = "Ctrl + PrintScreen";
    std::string all_screens_hotkey = "Ctrl + Shift + PrintScreen";
    std::string last_region_hotkey = "Shift + PrintScreen";
    bool hotkeys_enabled = true;
    bool copy_to_clipboard = true;
    bool open_viewer_after = true;
    bool capture_mouse = true;
    bool start_hidden = false;
    std::uint64_t capture_delay_ms = 0;
    bool zoomer = true;
    std::filesystem::path output_dir;  // set by make_default(): pictures folder / "Orvanta"
    std::string filename_pattern = "${capturetime:d\"yyyy-MM-dd HH_mm_ss\"}-${title}";
    OutputFormat format = OutputFormat::Png;
    std::uint8_t jpeg_quality = 80;
    std::uint32_t next_number = 1;
    std::optional<Rect32> last_region;
    std::optional<std::filesystem::path> last_saved;
    AiProvider ai_provider = AiProvider::OpenAi;
    std::string ai_base_url = ORVANTA_AI_DEFAULT_URL;
    std::string ai_model = "gpt-4.1-mini";
    bool ai_consent = false;
    bool autostart_initialized = false;
    std::optional<std::string> update_ignored_version;

    friend bool operator==(const Settings&, const Settings&) = default;

    static Settings make_default();                       // the defaults, output_dir included
    static std::optional<std::filesystem::path> path();   // .../Orvanta/settings.json
    static std::filesystem::path pictures_dir();
    static Settings load();                               // never fails
    [[nodiscard]] static bool save(const Settings& s);    // true only when the new file is in place
    Settings clone() const { return *this; }
};
