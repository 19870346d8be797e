#pragma once
// Settings: the one persisted record of the program's options. Its fields, in
// declaration order, are the keys of settings.json. Plain record with its
// defaults; secrets never enter it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/output_format.h"
#include "core/result.h"
#include "geom/geom.h"

enum class Theme : std::uint8_t { Dark = 0, Light = 1, System = 2 };
enum class AiProvider : std::uint8_t {
    OpenAi = 0, Anthropic = 1, Gemini = 2, Grok = 3, DeepSeek = 4, Glm = 5,
    OllamaLocal = 6, OllamaCloud = 7, Mistral = 8, OpenRouter = 9, Custom = 10,
};

// Variant names as settings.json writes them ("Dark", "Png", "OllamaLocal").
const char* theme_name(Theme t);
const char* output_format_name(OutputFormat f);
const char* ai_provider_name(AiProvider p);
// Exact, case-sensitive; "Ollama" and "ollama" also give OllamaLocal.
std::optional<Theme> theme_from_name(std::string_view name);
std::optional<OutputFormat> output_format_from_name(std::string_view name);
std::optional<AiProvider> ai_provider_from_name(std::string_view name);

// The address and model a provider starts with (empty for Custom): what
// the preferences write when it is picked, and what a settings file that
// names it without a usable address or model gets.
std::string_view ai_provider_default_base_url(AiProvider p);
std::string_view ai_provider_default_model(AiProvider p);

// The longest capture delay a settings file can ask for: one hour.
constexpr std::uint64_t k_max_capture_delay_ms = 3600ull * 1000;
// The largest settings file read: the program writes a few kilobytes.
constexpr std::size_t k_max_settings_file_bytes = 1u << 20;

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
    std::uint64_t capture_delay_ms = 0;  // at most k_max_capture_delay_ms once read
    bool zoomer = true;
    std::filesystem::path output_dir;  // set by make_default(): pictures folder / "Orvanta"
    std::string filename_pattern = "${capturetime:d\"yyyy-MM-dd HH_mm_ss\"}-${title}";
    OutputFormat format = OutputFormat::Png;
    std::uint8_t jpeg_quality = 80;
    std::uint32_t next_number = 1;
    std::optional<geom::Rect32> last_region;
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
    // Never fails. A file that cannot be read (not a regular file, larger
    // than k_max_settings_file_bytes), is not UTF-8 or not a JSON object is
    // copied to settings.json.bak and the defaults apply; when that copy
    // fails, the path is remembered (process-wide) and save() refuses to
    // replace the file until a retried copy succeeds. A value that does not
    // fit its field takes that field's default alone (the file copied aside
    // too); the AI provider, address and model are repaired as one group.
    // Each repair is told once per process on standard error.
    static Settings load();
    // True only when the new file is in place. Writes settings.json.tmp and
    // renames it over settings.json, so a crash leaves the old file intact.
    // A text that is not UTF-8 is written as the file held it (else its
    // default), told once on standard error; the rest is written.
    [[nodiscard]] static bool save(const Settings& s);
    // Copies `file` to `file` + ".bak" (contents and permission bits, an older
    // copy replaced); true when the copy is in place. Only a regular file is
    // copied: a FIFO or a device never is.
    static bool back_up_file(const std::filesystem::path& file);
    Settings clone() const { return *this; }
};

namespace settings {

// What Settings::load reads, with the keys of the file whose values took
// their defaults alone, in the order of the file (empty when every value
// fitted, and when the whole file was unusable): for the notice of a start.
struct Loaded {
    Settings settings;
    std::vector<std::string> reset_fields;
};
Loaded load_with_resets();

// The whole of a regular file of at most k_max_settings_file_bytes, never
// waiting on a FIFO or a device; else the errno of the failure (EINVAL for
// what is not a regular file, EISDIR for a folder, EFBIG for a larger file).
Result<std::string, int> read_small_file(const std::filesystem::path& file);

// HOME when set and non-empty, else the account database's home folder.
std::optional<std::filesystem::path> home_dir();
// XDG_CONFIG_HOME when set, non-empty and absolute, else HOME/.config.
std::optional<std::filesystem::path> config_dir();
// An XDG user directory ("PICTURES", "DESKTOP") as user-dirs.dirs in the
// configuration folder names it; none when it is not named there.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view name);
// Paths compared component by component; repeated and trailing "/" and "."
// components do not count, ".." does (no folding).
bool same_path(std::string_view a, std::string_view b);
// The exact text save() writes.
std::string to_json_text(const Settings& s);
// Where the writing of the live settings stands after a failed write: it
// is tried again after 1 second, then after twice the wait before, at most
// a minute apart, instead of at every frame.
struct SaveRetry {
    bool failing = false;  // the last write failed
    std::chrono::steady_clock::time_point next_try{};
    std::chrono::milliseconds wait{0};
};
enum class SaveOutcome : std::uint8_t {
    Nothing = 0,      // nothing to write, or the next try is not due
    Written = 1,      // `written` is now `live`
    Failed = 2,       // a write failed after the last one succeeded: tell the user
    FailedAgain = 3,  // a retry failed too; already told
};
// Saves `live` when it differs from `written`, the copy last written, which
// then becomes `live`. After a failure `written` stays as it was and the
// write waits for the next try of `retry`; the first failure of a run is
// told once on standard error.
SaveOutcome save_when_changed(const Settings& live, Settings& written, SaveRetry& retry,
                              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The same without waiting for the next try: when the user asks for the
// write.
SaveOutcome save_now(const Settings& live, Settings& written, SaveRetry& retry,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The last write, at the exit: no try follows, so a failure is told on
// standard error as the change lost. False then.
bool save_at_exit(const Settings& live, Settings& written);

}  // namespace settings
