// Settings file: reading with repair and upgrades, writing through a
// temporary file and a rename.
//
// [SECTION] names of the enumerations
// [SECTION] folders
// [SECTION] text helpers
// [SECTION] reading
// [SECTION] writing

#include "settings/settings.h"
#include "core/text.h"
#include "core/file_links.h"
#include "core/fresh_file.h"
#include "core/private_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// [SECTION] names of the enumerations

namespace {
constexpr const char* k_theme_names[] = {"Dark", "Light", "System"};
constexpr const char* k_format_names[] = {"Png", "Jpg", "Bmp", "Gif", "Tiff"};
constexpr const char* k_provider_names[] = {"OpenAi", "Anthropic", "Gemini",     "Grok",       "DeepSeek", "Glm",
                                            "OllamaLocal", "OllamaCloud", "Mistral", "OpenRouter", "Custom"};

// The default address and model of each provider, in the order of the names.
struct ProviderDefaults {
    std::string_view base_url, model;
};
constexpr ProviderDefaults k_provider_defaults[] = {
    {ORVANTA_AI_DEFAULT_URL, "gpt-4.1-mini"},
    {ORVANTA_AI_ANTHROPIC_URL, "claude-sonnet-5-5"},
    {ORVANTA_AI_GEMINI_URL, "gemini-2.5-flash"},
    {ORVANTA_AI_GROK_URL, "grok-4"},
    {ORVANTA_AI_DEEPSEEK_URL, "deepseek-chat"},
    {ORVANTA_AI_GLM_URL, "glm-4.5v"},
    {"http://localhost:11434/v1", "llama3.2-vision"},
    {ORVANTA_AI_OLLAMA_CLOUD_URL, "qwen3-vl:235b"},
    {ORVANTA_AI_MISTRAL_URL, "pixtral-large-latest"},
    {ORVANTA_AI_OPENROUTER_URL, "openai/gpt-4.1-mini"},
    {"", ""},
};
static_assert(std::size(k_provider_defaults) == std::size(k_provider_names));

const ProviderDefaults& provider_defaults(AiProvider p) {
    const auto i = static_cast<std::size_t>(p);
    return k_provider_defaults[i < std::size(k_provider_defaults) ? i : std::size(k_provider_defaults) - 1];
}

template <typename E, std::size_t N>
std::optional<E> from_table(const char* const (&names)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i]) return static_cast<E>(i);
    return std::nullopt;
}
template <std::size_t N>
const char* name_of(const char* const (&names)[N], std::size_t i) {
    return i < N ? names[i] : names[0];
}
}  // namespace

const char* theme_name(Theme t) { return name_of(k_theme_names, static_cast<std::size_t>(t)); }
const char* output_format_name(OutputFormat f) { return name_of(k_format_names, static_cast<std::size_t>(f)); }
const char* ai_provider_name(AiProvider p) { return name_of(k_provider_names, static_cast<std::size_t>(p)); }
std::optional<Theme> theme_from_name(std::string_view n) { return from_table<Theme>(k_theme_names, n); }
std::optional<OutputFormat> output_format_from_name(std::string_view n) {
    return from_table<OutputFormat>(k_format_names, n);
}
std::optional<AiProvider> ai_provider_from_name(std::string_view n) {
    if (n == "Ollama" || n == "ollama") return AiProvider::OllamaLocal;
    return from_table<AiProvider>(k_provider_names, n);
}
std::string_view ai_provider_default_base_url(AiProvider p) { return provider_defaults(p).base_url; }
std::string_view ai_provider_default_model(AiProvider p) { return provider_defaults(p).model; }

// [SECTION] folders

namespace settings {

std::optional<fs::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return fs::path(xdg);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".config";
}

Result<std::string, int> read_small_file(const fs::path& file) {
    // O_NONBLOCK and the regular-file test: a FIFO at the name would block
    // the start (with the instance lock held), a link to a device would be
    // read without end.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    else if (!S_ISREG(st.st_mode)) err = EINVAL;
    else if (st.st_size > static_cast<off_t>(k_max_settings_file_bytes)) err = EFBIG;
    std::string out;
    while (!err) {
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else if (n == 0) break;
        else if (out.size() + static_cast<std::size_t>(n) > k_max_settings_file_bytes) err = EFBIG;  // grew meanwhile
        else out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (err) return err;
    return out;
}

namespace {
std::string trim(std::string_view s) { return std::string(text::trim_ascii_space(s)); }
}  // namespace

std::optional<fs::path> xdg_user_dir(std::string_view name) {
    auto cfg = config_dir();
    if (!cfg) return std::nullopt;
    auto read = read_small_file(*cfg / "user-dirs.dirs");
    if (!read) return std::nullopt;
    const std::string& text = *read;
    std::string key = "XDG_" + std::string(name) + "_DIR";
    std::optional<fs::path> found;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = trim(std::string_view(text).substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty() || line[0] == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos || trim(std::string_view(line).substr(0, eq)) != key) continue;
        std::string value = trim(std::string_view(line).substr(eq + 1));
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        // Shell-style double-quoted value: backslash escapes the next byte.
        std::string unq;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size()) ++i;
            unq += value[i];
        }
        if (unq.rfind("$HOME", 0) == 0 && (unq.size() == 5 || unq[5] == '/')) {
            auto home = home_dir();
            if (!home) continue;
            std::string rest = unq.substr(5);
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            found = rest.empty() ? *home : *home / rest;
        } else if (!unq.empty() && unq[0] == '/') {
            found = fs::path(unq);
        }
    }
    return found;
}

// [SECTION] text helpers

bool same_path(std::string_view a, std::string_view b) {
    auto parts = [](std::string_view s) {
        std::vector<std::string_view> out;
        std::size_t i = 0;
        while (i < s.size()) {
            std::size_t j = s.find('/', i);
            if (j == std::string_view::npos) j = s.size();
            std::string_view c = s.substr(i, j - i);
            if (!c.empty() && c != ".") out.push_back(c);
            i = j + 1;
        }
        return out;
    };
    bool abs_a = !a.empty() && a[0] == '/', abs_b = !b.empty() && b[0] == '/';
    return abs_a == abs_b && parts(a) == parts(b);
}

}  // namespace settings

std::optional<fs::path> Settings::path() {
    auto cfg = settings::config_dir();
    if (!cfg) return std::nullopt;
    return *cfg / "Orvanta" / "settings.json";
}

fs::path Settings::pictures_dir() {
    if (auto p = settings::xdg_user_dir("PICTURES")) return *p;
    if (auto home = settings::home_dir()) return *home / "Pictures";
    return fs::path(".");
}

Settings Settings::make_default() {
    Settings s;
    s.output_dir = pictures_dir() / "Orvanta";
    return s;
}

// [SECTION] reading

namespace {

// Settings files whose unusable contents could not be copied aside. Kept for
// the whole process because the file is read twice at start and the save
// comes later.
std::mutex g_unsaved_mutex;
std::set<std::string> g_backup_failed;  // guarded by g_unsaved_mutex

void note_backup(const fs::path& file, bool ok) {
    std::lock_guard lock(g_unsaved_mutex);
    if (ok) g_backup_failed.erase(file.string());
    else g_backup_failed.insert(file.string());
}

struct Unusable {};

template <typename T>
T read_unsigned(const ojson& v) {
    if (!v.is_number_unsigned()) throw Unusable{};
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) throw Unusable{};
    return static_cast<T>(n);
}
bool read_bool(const ojson& v) {
    if (!v.is_boolean()) throw Unusable{};
    return v.get<bool>();
}
std::string read_text(const ojson& v) {
    if (!v.is_string()) throw Unusable{};
    return v.get<std::string>();
}
// A path or a name pattern with a control character makes names that
// nobody can type, and a NUL cuts the name the system sees, so that no
// unique name is ever found for a capture.
std::string read_name_text(const ojson& v) {
    std::string text = read_text(v);
    for (std::string_view rest = text; !rest.empty();) {
        const text::Decoded d = text::decode(rest);
        if (d.value < 0x20 || (d.value >= 0x7f && d.value < 0xa0)) throw Unusable{};
        rest.remove_prefix(d.length);
    }
    return text;
}
template <typename E>
E read_enum(const ojson& v, std::optional<E> (*from)(std::string_view)) {
    auto e = from(read_text(v));
    if (!e) throw Unusable{};
    return *e;
}
std::int32_t read_i32(const ojson& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) throw Unusable{};
        return static_cast<std::int32_t>(n);
    }
    if (!v.is_number_integer()) throw Unusable{};
    auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        throw Unusable{};
    return static_cast<std::int32_t>(n);
}

// Takes the value of key `k` into its field of `s`; throws Unusable, with
// the field untouched, when the value does not fit. Unknown keys are
// ignored.
void read_field(const std::string& k, const ojson& v, Settings& s) {
    if (k == "version") s.version = read_unsigned<std::uint32_t>(v);
    else if (k == "theme") s.theme = read_enum<Theme>(v, theme_from_name);
    else if (k == "language") s.language = read_text(v);
    else if (k == "region_hotkey") s.region_hotkey = read_text(v);
    else if (k == "window_hotkey") s.window_hotkey = read_text(v);
    else if (k == "screen_hotkey") s.screen_hotkey = read_text(v);
    else if (k == "all_screens_hotkey") s.all_screens_hotkey = read_text(v);
    else if (k == "last_region_hotkey") s.last_region_hotkey = read_text(v);
    else if (k == "hotkeys_enabled") s.hotkeys_enabled = read_bool(v);
    else if (k == "copy_to_clipboard") s.copy_to_clipboard = read_bool(v);
    else if (k == "open_viewer_after") s.open_viewer_after = read_bool(v);
    else if (k == "capture_mouse") s.capture_mouse = read_bool(v);
    else if (k == "start_hidden") s.start_hidden = read_bool(v);
    else if (k == "capture_delay_ms")
        // Past 2^63 the delay turns negative where it is waited for, which means none.
        s.capture_delay_ms = std::min<std::uint64_t>(read_unsigned<std::uint64_t>(v), k_max_capture_delay_ms);
    else if (k == "zoomer") s.zoomer = read_bool(v);
    else if (k == "output_dir") s.output_dir = fs::path(read_name_text(v));
    else if (k == "filename_pattern") s.filename_pattern = read_name_text(v);
    else if (k == "format") s.format = read_enum<OutputFormat>(v, output_format_from_name);
    else if (k == "jpeg_quality") s.jpeg_quality = read_unsigned<std::uint8_t>(v);
    else if (k == "next_number") s.next_number = read_unsigned<std::uint32_t>(v);
    else if (k == "last_region") {
        if (v.is_null()) s.last_region.reset();
        else {
            if (!v.is_array() || v.size() != 4) throw Unusable{};
            s.last_region = geom::Rect32{read_i32(v[0]), read_i32(v[1]), read_i32(v[2]), read_i32(v[3])};
        }
    } else if (k == "last_saved") {
        if (v.is_null()) s.last_saved.reset();
        else s.last_saved = fs::path(read_name_text(v));
    } else if (k == "ai_provider") s.ai_provider = read_enum<AiProvider>(v, ai_provider_from_name);
    else if (k == "ai_base_url") s.ai_base_url = read_text(v);
    else if (k == "ai_model") s.ai_model = read_text(v);
    else if (k == "ai_consent") s.ai_consent = read_bool(v);
    else if (k == "autostart_initialized") s.autostart_initialized = read_bool(v);
    else if (k == "update_ignored_version") {
        if (v.is_null()) s.update_ignored_version.reset();
        else s.update_ignored_version = read_text(v);
    }
}

// Takes every known key of the object into `s`, which starts as the
// defaults. A value that does not fit leaves its field at the default, and
// its key goes into `reset`: one bad value must not cost the user every
// other choice.
void read_fields(const ojson& doc, Settings& s, std::vector<std::string>& reset) {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& k = it.key();
        bool fits = true;
        try {
            read_field(k, it.value(), s);
        } catch (const Unusable&) {
            fits = false;
        } catch (const nlohmann::json::exception&) {
            fits = false;
        }
        if (fits) std::erase(reset, k);  // a key given twice counts with its last value
        else if (std::find(reset.begin(), reset.end(), k) == reset.end()) reset.push_back(k);
    }
}

// Provider, address and model are one group, so that a key only ever goes
// to the address given for its provider. A provider that does not fit (one
// of a later version, whose address the file may well hold) takes all three
// defaults; a kept provider whose address or model does not fit, or is
// missing, takes its own, not the OpenAI ones. The consent to send pictures
// was given to the service the file named: once the provider or the address
// is replaced it no longer holds, as after a change in the preferences.
void settle_ai_group(const ojson& doc, Settings& s, std::vector<std::string>& reset) {
    auto was_reset = [&](const char* k) { return std::find(reset.begin(), reset.end(), k) != reset.end(); };
    auto note = [&](const char* k) {
        if (!was_reset(k)) reset.emplace_back(k);
    };
    const bool provider_reset = was_reset("ai_provider");
    const bool address_reset = provider_reset || was_reset("ai_base_url");
    if (provider_reset) {
        const Settings d;
        s.ai_provider = d.ai_provider;
        s.ai_base_url = d.ai_base_url;
        s.ai_model = d.ai_model;
        for (const char* k : {"ai_base_url", "ai_model"})
            if (doc.contains(k)) note(k);
    } else {
        if (address_reset || !doc.contains("ai_base_url"))
            s.ai_base_url = std::string(ai_provider_default_base_url(s.ai_provider));
        if (was_reset("ai_model") || !doc.contains("ai_model"))
            s.ai_model = std::string(ai_provider_default_model(s.ai_provider));
    }
    if (address_reset && s.ai_consent) {
        s.ai_consent = false;
        note("ai_consent");
    }
}

void upgrade(const ojson& doc, std::uint64_t seen, Settings& s) {
    if (seen == 0) {
        auto fh = doc.find("fullscreen_hotkey");
        if (fh != doc.end() && fh->is_string()) {
            const auto& text = fh->get_ref<const std::string&>();
            if (!settings::trim(text).empty() && text != "Ctrl + PrintScreen") s.all_screens_hotkey = text;
        }
        const std::string& out = s.output_dir.native();
        bool on_desktop = false;
        if (auto desk = settings::xdg_user_dir("DESKTOP")) on_desktop = settings::same_path(out, desk->native());
        if (out.empty() || on_desktop) s.output_dir = Settings::pictures_dir() / "Orvanta";
        if (s.capture_delay_ms == 100) s.capture_delay_ms = 0;
    }
    if (seen <= 1) {
        s.open_viewer_after = true;
        s.version = 2;
    }
}

}  // namespace

bool Settings::back_up_file(const fs::path& file) {
    // Copied as it is read; never from a FIFO or a device.
    const int in = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    fs::path bak = file;
    bak += ".bak";
    // A copy this account may not write to was made read-only to stay.
    struct stat old {};
    if (::lstat(bak.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::faccessat(AT_FDCWD, bak.c_str(), W_OK, AT_EACCESS) != 0) {
        ::close(in);
        return false;
    }
    // Far larger than any settings file: moved aside whole rather than
    // copied, which for a sparse file would fill the disk and hold the start.
    if (st.st_size > static_cast<off_t>(k_max_settings_file_bytes)) {
        ::close(in);
        return ::rename(file.c_str(), bak.c_str()) == 0;
    }
    // Made anew and renamed over the old copy: a FIFO there would hold the
    // start, a link or a second name would have the copy written over
    // somebody's file.
    fs::path fresh = bak;
    fresh += "." + std::to_string(::getpid()) + ".tmp";
    const int err = core::make_fresh_file(bak, {fresh, 0600, st.st_mode & 07777, false}, [in](int out) {
        for (char buf[65536];;) {
            const ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n == 0;
            if (!core::write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) return false;
        }
    });
    ::close(in);
    return err == 0;
}

namespace {

// The file is read twice at start and saved often: each repair of the same
// contents is told once per process.
std::set<std::pair<std::string, std::size_t>> g_told;  // guarded by g_unsaved_mutex

void tell_once(std::string_view about, const std::string& line) {
    {
        std::lock_guard lock(g_unsaved_mutex);
        if (!g_told.emplace(line, std::hash<std::string_view>{}(about)).second) return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string kept_as(const fs::path& file) { return " (the file is kept as " + file.filename().string() + ".bak)"; }

}  // namespace

settings::Loaded settings::load_with_resets() {
    auto file = Settings::path();
    if (!file) return {Settings::make_default(), {}};
    std::string text;
    auto unusable = [&]() -> Loaded {
        const bool copied = Settings::back_up_file(*file);
        note_backup(*file, copied);
        tell_once(text, "Orvanta : " + file->string() + " could not be used; the defaults apply" +
                  (copied ? kept_as(*file) : ", and the file is not replaced until a copy of it can be made") + ".");
        return {Settings::make_default(), {}};
    };
    auto read = read_small_file(*file);
    if (!read) {
        if (read.error() == ENOENT || read.error() == ENOTDIR) {  // no file (or no folder): nothing to keep
            note_backup(*file, true);
            return {Settings::make_default(), {}};
        }
        return unusable();
    }
    text = std::move(*read);
    if (!text::valid_utf8(text)) return unusable();
    ojson doc = ojson::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return unusable();

    std::uint64_t seen = 0;
    if (auto v = doc.find("version"); v != doc.end() && v->is_number_unsigned()) seen = v->get<std::uint64_t>();

    Loaded loaded{Settings::make_default(), {}};
    Settings& s = loaded.settings;
    std::vector<std::string>& reset = loaded.reset_fields;
    read_fields(doc, s, reset);
    settle_ai_group(doc, s, reset);
    upgrade(doc, seen, s);
    note_backup(*file, true);
    if (!reset.empty()) {
        // Only those fields lost their value: the copy keeps it, and a failed
        // copy does not hold back saving the rest.
        std::string keys;
        for (const auto& k : reset) keys += (keys.empty() ? "" : ", ") + k;
        tell_once(text, "Orvanta : " + file->string() + ": " + keys + " could not be used and " +
                  (reset.size() == 1 ? "takes its" : "take their") + " default" +
                  (Settings::back_up_file(*file) ? kept_as(*file) : "") + ".");
    }
    return loaded;
}

Settings Settings::load() { return settings::load_with_resets().settings; }

// [SECTION] writing

namespace {

void append_string(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

class ObjectWriter {
public:
    std::string text = "{";
    void key(const char* k) {
        text += m_first ? "\n  \"" : ",\n  \"";
        m_first = false;
        text += k;
        text += "\": ";
    }
    void str(const char* k, std::string_view v) { key(k), append_string(text, v); }
    void boolean(const char* k, bool v) { key(k), text += v ? "true" : "false"; }
    void number(const char* k, std::uint64_t v) { key(k), text += std::to_string(v); }
    void opt_str(const char* k, const std::optional<std::string>& v) {
        if (v) str(k, *v);
        else key(k), text += "null";
    }
    std::string finish() { return text + "\n}"; }

private:
    bool m_first = true;
};

// A text that JSON cannot hold (not UTF-8, such as a file name in another
// encoding) must not block every later write: that field keeps what the
// file holds (else its default), with a note, and the rest is written.
Settings writable(const Settings& s, const fs::path& file) {
    Settings out = s;
    std::optional<ojson> on_disk;  // read only when a field needs it
    auto stored = [&](const char* key) -> std::optional<std::string> {
        if (!on_disk) {
            on_disk.emplace();
            if (auto text = settings::read_small_file(file); text && text::valid_utf8(*text))
                if (ojson doc = ojson::parse(*text, nullptr, false); !doc.is_discarded() && doc.is_object())
                    on_disk = std::move(doc);
        }
        if (!on_disk->is_object()) return std::nullopt;
        auto it = on_disk->find(key);
        if (it == on_disk->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto kept = [&](const char* key, std::string_view value) {
        tell_once(value, std::string("Orvanta : ") + file.string() + " keeps its previous " + key +
                  ": the new one is not valid UTF-8.");
    };
    auto mend = [&](const char* key, std::string& text, const std::string& fallback) {
        if (text::valid_utf8(text)) return;
        kept(key, text);
        text = stored(key).value_or(fallback);
    };
    auto mend_optional = [&](const char* key, auto& value) {
        if (!value || text::valid_utf8(static_cast<const std::string&>(*value))) return;
        kept(key, static_cast<const std::string&>(*value));
        if (auto v = stored(key)) value = *v;
        else value.reset();
    };
    const Settings d = Settings::make_default();
    mend("language", out.language, d.language);
    mend("region_hotkey", out.region_hotkey, d.region_hotkey);
    mend("window_hotkey", out.window_hotkey, d.window_hotkey);
    mend("screen_hotkey", out.screen_hotkey, d.screen_hotkey);
    mend("all_screens_hotkey", out.all_screens_hotkey, d.all_screens_hotkey);
    mend("last_region_hotkey", out.last_region_hotkey, d.last_region_hotkey);
    std::string dir = out.output_dir.native();
    mend("output_dir", dir, d.output_dir.native());
    out.output_dir = dir;
    mend("filename_pattern", out.filename_pattern, d.filename_pattern);
    mend("ai_base_url", out.ai_base_url, d.ai_base_url);
    mend("ai_model", out.ai_model, d.ai_model);
    mend_optional("last_saved", out.last_saved);
    mend_optional("update_ignored_version", out.update_ignored_version);
    return out;
}

}  // namespace

settings::SaveOutcome settings::save_now(const Settings& live, Settings& written, SaveRetry& retry,
                                        std::chrono::steady_clock::time_point now) {
    using namespace std::chrono_literals;
    if (Settings::save(live)) {
        written = live.clone();
        retry = {};
        return SaveOutcome::Written;
    }
    const bool first = !retry.failing;
    retry.failing = true;
    retry.wait = first ? std::chrono::milliseconds(1s) : std::min<std::chrono::milliseconds>(retry.wait * 2, 60s);
    retry.next_try = now + retry.wait;
    if (!first) return SaveOutcome::FailedAgain;
    std::fprintf(stderr, "Orvanta : settings.json could not be written; it is tried again later.\n");
    return SaveOutcome::Failed;
}

settings::SaveOutcome settings::save_when_changed(const Settings& live, Settings& written, SaveRetry& retry,
                                                  std::chrono::steady_clock::time_point now) {
    // Changed back to what the file holds: nothing is left to write, but the
    // run of failures goes on (told once, the next change waits its try)
    // until a write lands.
    if (live == written) return SaveOutcome::Nothing;
    // Also when the settings changed again meanwhile: a slider dragged over
    // a full disk would otherwise try at every frame.
    if (retry.failing && now < retry.next_try) return SaveOutcome::Nothing;
    return save_now(live, written, retry, now);
}

bool settings::save_at_exit(const Settings& live, Settings& written) {
    if (Settings::save(live)) {
        written = live.clone();
        return true;
    }
    std::fprintf(stderr, "Orvanta : r\u00e9glages non \u00e9crits dans settings.json ; la modification est perdue.\n");
    return false;
}

std::string settings::to_json_text(const Settings& s) {
    ObjectWriter w;
    w.number("version", s.version);
    w.str("theme", theme_name(s.theme));
    w.str("language", s.language);
    w.str("region_hotkey", s.region_hotkey);
    w.str("window_hotkey", s.window_hotkey);
    w.str("screen_hotkey", s.screen_hotkey);
    w.str("all_screens_hotkey", s.all_screens_hotkey);
    w.str("last_region_hotkey", s.last_region_hotkey);
    w.boolean("hotkeys_enabled", s.hotkeys_enabled);
    w.boolean("copy_to_clipboard", s.copy_to_clipboard);
    w.boolean("open_viewer_after", s.open_viewer_after);
    w.boolean("capture_mouse", s.capture_mouse);
    w.boolean("start_hidden", s.start_hidden);
    w.number("capture_delay_ms", s.capture_delay_ms);
    w.boolean("zoomer", s.zoomer);
    w.str("output_dir", s.output_dir.native());
    w.str("filename_pattern", s.filename_pattern);
    w.str("format", output_format_name(s.format));
    w.number("jpeg_quality", s.jpeg_quality);
    w.number("next_number", s.next_number);
    w.key("last_region");
    if (s.last_region) {
        const geom::Rect32& r = *s.last_region;
        w.text += "[\n    " + std::to_string(r.x) + ",\n    " + std::to_string(r.y) + ",\n    " +
                  std::to_string(r.width) + ",\n    " + std::to_string(r.height) + "\n  ]";
    } else {
        w.text += "null";
    }
    w.opt_str("last_saved", s.last_saved ? std::optional<std::string>(s.last_saved->native()) : std::nullopt);
    w.str("ai_provider", ai_provider_name(s.ai_provider));
    w.str("ai_base_url", s.ai_base_url);
    w.str("ai_model", s.ai_model);
    w.boolean("ai_consent", s.ai_consent);
    w.boolean("autostart_initialized", s.autostart_initialized);
    w.opt_str("update_ignored_version", s.update_ignored_version);
    return w.finish();
}

bool Settings::save(const Settings& s) {
    auto file = path();
    if (!file) return false;
    // An unusable file that could not be copied aside is the only copy of the
    // user's settings: never replace it before the copy exists.
    {
        std::unique_lock lock(g_unsaved_mutex);
        if (g_backup_failed.count(file->string())) {
            lock.unlock();
            struct stat st {};
            bool gone = ::lstat(file->c_str(), &st) != 0 && errno == ENOENT;
            if (!gone && !back_up_file(*file)) return false;
            note_backup(*file, true);
        }
    }
    if (core::make_private_folders(file->parent_path()) != 0) return false;
    std::string text = settings::to_json_text(writable(s, core::link_target(*file)));
    // Written in place of what the name stands for: a settings.json linked
    // from a dotfiles folder stays a link, and the file keeps its mode.
    const fs::path target = core::link_target(*file);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return false;
    // A file the user made read-only is not replaced behind their back.
    if (exists && !(st.st_mode & S_IWUSR)) return false;
    fs::path tmp = target;
    tmp += ".tmp";
    // fsync so that a crash after the rename cannot leave an empty file.
    return core::make_fresh_file(target,
                                 {tmp, mode_t(exists ? 0600 : 0666),
                                  exists ? std::optional<mode_t>(st.st_mode & 07777) : std::nullopt, true},
                                 [&](int fd) { return core::write_all(fd, text); }) == 0;
}
