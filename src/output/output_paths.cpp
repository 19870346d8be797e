// File-name template, capture paths and the newest-capture scan.

#include <atomic>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "output/output.h"
#include "core/text.h"

namespace output {

namespace fs = std::filesystem;

namespace {

// One UTF-8 sequence at `s[i]`: its code point, or -1 for an invalid byte
// (then length 1).
struct CodePoint {
    // The type is signed to make room for -1, so a caller has to rule out negative values before a
    // test such as "below 0x20", which -1 would pass.
    std::int32_t cp;
    std::size_t len;
};

CodePoint next_code_point(std::string_view s, std::size_t i) {
    const text::Decoded d = text::decode(s.substr(i));
    // A lone U+FFFD byte is decode's mark of an invalid one; a real U+FFFD takes three.
    if (d.value == 0xFFFD && d.length == 1) return {-1, 1};
    return {static_cast<std::int32_t>(d.value), d.length};
}

// Byte range [begin, end) of `s` without white space at both ends.
std::pair<std::size_t, std::size_t> trimmed_range(std::string_view s) {
    // The subtraction below works because the trimmed view points into the buffer of `s`: "  ab "
    // gives {2, 4}.
    const std::string_view t = text::trim(s);
    const auto begin = static_cast<std::size_t>(t.data() - s.data());
    return {begin, begin + t.size()};
}

std::string trim(std::string_view s) { return std::string(text::trim(s)); }

// `width` is a minimum and counts the sign: 7 at width 4 gives "0007", -5 gives "-005", and 12345
// keeps all its digits.
std::string pad(long long v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, v);
    return buf;
}

// Fixed English names, whatever the locale. They are indexed with month - 1, so a month outside 1
// to 12 would read past the table.
constexpr const char* MONTHS[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};

// Replaces tokens from left to right and copies other bytes as they are. There is no quoting
// inside the format, so the "mm" in a word like "comma" becomes the minutes too.
std::string format_date(std::string_view fmt, const LocalDateTime::Fields& f) {
    std::string out;
    std::size_t i = 0;
    auto at = [&](std::string_view tok) { return fmt.substr(i, tok.size()) == tok; };
    while (i < fmt.size()) {
        // A longer token is tested before its own prefix, or "MMMM" would be read as two "MM".
        // What is left over is literal: "yyy" in 2024 gives "24y". The second remainder for "yy"
        // keeps a negative year at two digits without a sign, "hh" turns hours 0 and 12 into 12
        // and 13 into 01, and a "%" is dropped.
        if (at("yyyy")) { out += pad(f.year, 4); i += 4; }
        else if (at("yy")) { out += pad(((f.year % 100) + 100) % 100, 2); i += 2; }
        else if (at("MMMM")) { out += MONTHS[f.month - 1]; i += 4; }
        else if (at("MMM")) { out += std::string(MONTHS[f.month - 1]).substr(0, 3); i += 3; }
        else if (at("MM")) { out += pad(f.month, 2); i += 2; }
        else if (at("dd")) { out += pad(f.day, 2); i += 2; }
        else if (at("HH")) { out += pad(f.hour, 2); i += 2; }
        else if (at("hh")) { out += pad(f.hour % 12 == 0 ? 12 : f.hour % 12, 2); i += 2; }
        else if (at("mm")) { out += pad(f.minute, 2); i += 2; }
        else if (at("ss")) { out += pad(f.second, 2); i += 2; }
        else if (at("fff")) { out += pad(f.millisecond, 3); i += 3; }
        else if (at("tt")) { out += f.hour < 12 ? "AM" : "PM"; i += 2; }
        else if (fmt[i] == '%') { ++i; }
        else { out += fmt[i]; ++i; }
    }
    return out;
}

// A spec counts only when it starts with "d"; otherwise the default format applies. The quotes
// around the format are optional: d"HH-mm" and dHH-mm mean the same, and a bare d gives an empty
// text.
std::string date_value(std::string_view spec, bool has_spec, const LocalDateTime& t) {
    std::string_view fmt = "yyyy-MM-dd HH_mm_ss";
    if (has_spec && !spec.empty() && spec[0] == 'd') {
        fmt = spec.substr(1);
        while (!fmt.empty() && fmt.front() == '"') fmt.remove_prefix(1);
        while (!fmt.empty() && fmt.back() == '"') fmt.remove_suffix(1);
        if (fmt.empty()) return {};
    }
    return format_date(fmt, t.fields());
}

// The variable's text when it is set, not empty and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0' || !text::valid_utf8(v)) return std::nullopt;
    // Copied, because a later change to the environment may invalidate the pointer that getenv
    // returned.
    return std::string(v);
}

// The first source that is set wins: COMPUTERNAME, then HOSTNAME, then the file. If the file can't
// be opened, the result is empty.
std::string host_name() {
    std::string text;
    if (auto v = env_text("COMPUTERNAME")) text = *v;
    else if (auto h = env_text("HOSTNAME")) text = *h;
    else {
        std::ifstream f("/etc/hostname", std::ios::binary);
        if (f) text.assign(std::istreambuf_iterator<char>(f), {});
    }
    // Just the first line counts, and a carriage return before the line feed goes with it.
    auto nl = text.find('\n');
    if (nl != std::string::npos) {
        text.resize(nl);
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return trim(text);
}

// The raw value of one `${name:spec}`; the caller makes it fit for a file name. Names are
// case-sensitive, since "MM" is the month and "mm" the minute, and an unknown name gives an empty
// text.
std::string variable_value(std::string_view name, std::string_view spec, bool has_spec, std::string_view title,
                           const LocalDateTime& time, Settings& s) {
    if (name == "capturetime") return date_value(spec, has_spec, time);
    if (name == "now") return date_value(spec, has_spec, LocalDateTime::now());
    if (name == "NUM") {
        // Each occurrence uses up a number: with next_number at 7, "${NUM}-${NUM}" gives
        // "000007-000008" and leaves 9.
        std::string v = pad(s.next_number, 6);
        s.next_number += 1;  // unsigned: wraps to 0
        return v;
    }
    if (name == "title") return clean_window_title(title);
    if (name == "user") {
        if (auto v = env_text("USERNAME")) return *v;
        return env_text("USER").value_or("");
    }
    if (name == "domain") return env_text("USERDOMAIN").value_or("");
    if (name == "hostname") return host_name();
    // The single date parts come from the capture's time, so they agree with "capturetime" and may
    // differ from "now".
    auto f = time.fields();
    if (name == "YYYY") return pad(f.year, 4);
    if (name == "MM") return pad(f.month, 2);
    if (name == "DD") return pad(f.day, 2);
    if (name == "hh") return pad(f.hour, 2);
    if (name == "mm") return pad(f.minute, 2);
    if (name == "ss") return pad(f.second, 2);
    return {};
}

}  // namespace

// Each forbidden character becomes one "_", however many bytes it had: "a/b:c" gives "a_b_c".
// Slashes are replaced too, so this is for one name and not for a whole path.
std::string sanitize_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = next_code_point(text, i);
        // The test for c.cp < 0x80 must come before the cast to char: U+012F would otherwise
        // narrow to 0x2F, which is "/". An invalid byte has cp -1, is not forbidden and is copied
        // unchanged.
        bool forbidden = c.cp >= 0 && (c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F) ||
                                       (c.cp < 0x80 && std::string_view("\\/:*?\"<>|").find(char(c.cp)) !=
                                                           std::string_view::npos));
        out += forbidden ? std::string("_") : std::string(text.substr(i, c.len));
        i += c.len;
    }
    return out;
}

// Cuts at the first place where a browser's suffix occurs, even in mid-title: "Doc - Google Chrome
// - Work" gives "Doc". A title that is nothing but a suffix comes out empty.
std::string clean_window_title(std::string_view title) {
    std::string t(title);
    for (const char* suffix : {" - Mozilla Firefox", " - Google Chrome", " - Microsoft Internet Explorer",
                               " - Windows Internet Explorer"}) {
        auto at = t.find(suffix);
        if (at != std::string::npos) t.resize(at);
    }
    return trim(t);
}

// Builds the path text without an extension in three steps: expand the variables, trim the ends,
// then go through the components between slashes. The result is never empty, as "capture" stands
// in for a blank one. Expanding a NUM changes `settings`.
std::string expand_file_name(std::string_view pattern, std::string_view title, const LocalDateTime& time,
                             Settings& settings) {
    // `from_value` marks the bytes that came from expanded values, so that a
    // value of "." or ".." can never become a path component of its own.
    std::string out;
    std::vector<bool> from_value;
    auto append = [&](std::string_view text, bool value) {
        // Text and marks must grow together, one mark per byte, because later steps use the same
        // index for both.
        out += text;
        from_value.insert(from_value.end(), text.size(), value);
    };
    std::string_view rest = pattern;
    for (;;) {
        auto open = rest.find("${");
        if (open == std::string_view::npos) {
            append(rest, false);
            break;
        }
        append(rest.substr(0, open), false);
        auto close = rest.find('}', open + 2);
        // A "${" that is never closed stays in the name as written.
        if (close == std::string_view::npos) {
            append(rest.substr(open), false);
            break;
        }
        std::string_view inner = rest.substr(open + 2, close - open - 2);
        // The first colon splits name and spec, so a spec may hold more colons. "now:dHH" gives
        // "now" and "dHH"; without a colon, the substr up to npos takes the whole text as the
        // name.
        auto colon = inner.find(':');
        std::string_view name = inner.substr(0, colon);
        std::string_view spec = colon == std::string_view::npos ? std::string_view{} : inner.substr(colon + 1);
        // Cleaning the value before it is added turns its slashes into "_", so only slashes of the
        // template separate folders.
        append(sanitize_file_name(variable_value(name, spec, colon != std::string_view::npos, title, time, settings)),
               true);
        rest = rest.substr(close + 1);
    }
    auto [b, e] = trimmed_range(out);
    while (e > b && out[e - 1] == '.') --e;
    if (e == b) return "capture";
    // Only a template that itself begins with "/" gives an absolute path: a
    // "/" that leads because the values before it expanded to nothing would
    // write the capture at the file system's root.
    const auto [pb, pe] = trimmed_range(pattern);
    // With an empty title, "${title}/shot" expands to "/shot" but its template starts with "$", so
    // the slash is removed and "shot" remains.
    const bool absolute = pe > pb && pattern[pb] == '/';
    if (!absolute)
        while (b < e && out[b] == '/') ++b;
    // Tested again, since removing the slashes may have used up the rest.
    if (e == b) return "capture";
    std::string result = out.substr(b, e - b);
    // Cut to the same range as the text, so that index 0 is the first byte of `result` in both.
    std::vector<bool> mask(from_value.begin() + long(b), from_value.begin() + long(e));

    std::string safe;
    // The bound includes result.size() so that a trailing slash gets one more round for its empty
    // last component: "a/" becomes "a/_".
    for (std::size_t start = 0; start <= result.size();) {
        auto slash = result.find('/', start);
        std::size_t end = slash == std::string::npos ? result.size() : slash;
        std::string_view comp = std::string_view(result).substr(start, end - start);
        // One expanded byte is enough to mark a component. A ".." written out in the template
        // therefore stays, while one formed wholly or partly by a value is replaced.
        bool expanded = std::any_of(mask.begin() + long(start), mask.begin() + long(end), [](bool v) { return v; });
        // The empty component before a leading slash has to stay empty, or "/tmp/x" would turn
        // into "_/tmp/x".
        const bool root = absolute && start == 0;
        if (comp.empty() && !root) comp = "_";  // "a//b" would join as "a/b", or a name ending in "/" as none
        safe += (expanded && (comp == "." || comp == "..")) ? std::string_view("_") : comp;
        if (slash == std::string::npos) break;
        safe += '/';
        start = slash + 1;
    }
    return safe;
}

const char* extension_of(OutputFormat format) {
    // The table's first extension a capture is written under; its texts are
    // literals, so their data ends in a NUL.
    for (const ImageExtension& e : kImageExtensions)
        if (e.capture && e.format == format) return e.extension.data();
    // Reached when no row for captures has this format.
    return "png";
}

// Gives the wanted path without looking whether it is taken; `unique_path` does that. Each call
// expands the template anew and so may advance the capture number.
fs::path output_path(std::string_view title, const LocalDateTime& time, Settings& settings) {
    std::string name = expand_file_name(settings.filename_pattern, title, time, settings);
    // Joined as text: a leading "/" in the template gives an absolute path.
    fs::path path = settings.output_dir / fs::path(name + "." + extension_of(settings.format));
    // A long window title must not make a name the folder refuses.
    return fit_file_name(path, name_limit(path.parent_path()));
}

Result<void> check_path(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return make_error("", "the path holds a NUL character");
    return {};
}

// Returns `path` unchanged if it is free, else the first free numbered name: "shot.png", "shot
// (2).png", "shot (3).png". Nothing is created here, so the name is not reserved.
Result<fs::path> unique_path(const fs::path& path, std::size_t max_name) {
    // Past a NUL the system sees another path: every name would seem taken.
    if (auto usable = check_path(path); !usable) return usable.error();
    std::error_code ec;
    auto taken = [&](const fs::path& p) { return fs::exists(fs::status(p, ec)); };
    if (!taken(path)) return path;
    fs::path folder = path.parent_path();
    std::string stem = path.stem().string(), ext = path.extension().string();
    // Bounded: a name cut to fit may come out the same for every number.
    for (std::uint64_t n = 2; n <= kMaxUniqueTries + 1; ++n) {
        // The number goes in before the name is shortened, because `fit_file_name` recognises "
        // (2)" at the end of a stem and keeps it. Starting at 2, the loop makes exactly
        // kMaxUniqueTries attempts.
        fs::path candidate = fit_file_name(folder / (stem + " (" + std::to_string(n) + ")" + ext), max_name);
        if (!taken(candidate)) return candidate;
    }
    return make_error("", "no free name of this kind (" + std::to_string(kMaxUniqueTries) + " tried)");
}

// The longest name in bytes that the folder takes. A folder that does not exist yet is judged by
// its nearest existing parent: for "/data/new/sub" the answer may come from "/data".
std::size_t name_limit(const fs::path& folder) {
    fs::path dir = folder.empty() ? fs::path(".") : folder;
    for (;;) {
        // pathconf also returns -1 when there is no limit and then leaves errno alone, so an old
        // ENOENT would be mistaken for a missing folder.
        errno = 0;
        const long v = ::pathconf(dir.c_str(), _PC_NAME_MAX);
        if (v > 0) return std::size_t(v);
        if (errno != ENOENT && errno != ENOTDIR) return 255;
        // At the root, or once a relative path is used up, there is no parent left to ask; without
        // this stop the loop would not end.
        if (!dir.has_relative_path() || dir == dir.parent_path()) return 255;
        dir = dir.parent_path();
    }
}

namespace {

// The first `max_bytes` bytes of `s`, not splitting a character.
std::string cut_utf8(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return std::string(s);
    // The result can be shorter than the limit: "aé" has three bytes, and cut to two it leaves
    // "a". It is empty when the first character alone is too long.
    return std::string(s.substr(0, text::boundary_at_or_before(s, max_bytes)));
}

}  // namespace

// Shortens the last component only and takes the bytes from the stem, so that extension and number
// survive. With a limit of 12, "holiday (2).png" has 8 bytes to keep and 4 left for the stem,
// which gives "holi (2).png".
fs::path fit_file_name(const fs::path& path, std::size_t max_bytes) {
    const std::string name = path.filename().string();
    if (name.size() <= max_bytes) return path;
    std::string stem = path.filename().stem().string(), ext = path.filename().extension().string();
    std::string suffix;
    if (!stem.empty() && stem.back() == ')') {
        const auto open = stem.rfind(" (");
        // At least one digit must stand between the brackets: "shot ()" fails the length test, and
        // "shot (final)" fails the digit test. Both are then cut like plain text.
        if (open != std::string::npos && open + 3 < stem.size() &&
            std::all_of(stem.begin() + long(open) + 2, stem.end() - 1, [](char c) { return c >= '0' && c <= '9'; })) {
            suffix = stem.substr(open);
            stem.resize(open);
        }
    }
    const std::size_t keep = ext.size() + suffix.size();
    // Extension and number leave no room for a stem, so the whole name is cut from its end and may
    // lose them. This also keeps the subtraction below from wrapping.
    if (keep >= max_bytes) return path.parent_path() / cut_utf8(name, max_bytes);
    std::string cut = cut_utf8(stem, max_bytes - keep);
    // Happens when the first character is wider than the room left. One byte is sure to fit, since
    // `keep` is below the limit.
    if (cut.empty()) cut = "_";
    return path.parent_path() / (cut + suffix + ext);
}

// A name beside the target made of its name, a serial, the process id and ".part": the third call
// in process 812 turns "shot.png" into "shot.png.3.812.part". `is_temporary_name` takes this form
// apart, so the two must change together.
fs::path temporary_path(const fs::path& path, std::size_t max_name) {
    // A number of its own per call: two writes to one name at once never share a temporary.
    static std::atomic<std::uint64_t> serial{0};
    // The increment comes first, so serials start at 1 and have no leading zero.
    const std::string tail = "." + std::to_string(++serial) + "." + std::to_string(::getpid()) + ".part";
    const std::string name = path.filename().string();
    // Only the target's name is shortened, never the tail that makes the result unique. The
    // comparison keeps the unsigned subtraction from wrapping when the limit is very small.
    const std::size_t room = max_name > tail.size() ? max_name - tail.size() : 1;
    return path.parent_path() / (cut_utf8(name, room) + tail);
}

// True only for a temporary of the given process. For 812, "shot.png.3.812.part" loses
// ".812.part", and the text after the last dot that remains, "3", must be a plain number.
bool is_temporary_name(std::string_view file_name, pid_t pid) {
    const std::string tail = "." + std::to_string(pid) + ".part";
    if (pid <= 0 || !file_name.ends_with(tail)) return false;
    file_name.remove_suffix(tail.size());
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view serial = file_name.substr(dot + 1);
    // A serial is never written with a leading zero, so "shot.03.812.part" is not one of ours.
    return !serial.empty() && serial.front() != '0' &&
           std::all_of(serial.begin(), serial.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects the extension without its dot, in upper or lower case. The result points into the table,
// so the caller must not free it, and null means unknown.
const ImageExtension* find_image_extension(std::string_view extension) {
    const std::string lower = text::ascii_lower(extension);
    for (const ImageExtension& row : kImageExtensions)
        if (row.extension == lower) return &row;
    return nullptr;
}

std::optional<OutputFormat> format_from_path(const fs::path& path) {
    const std::string ext = path.filename().extension().string();
    // Two bytes are the least for a dot and a letter. "shot." has just the dot, and ".png" counts
    // as a stem without an extension.
    if (ext.size() < 2 || !text::valid_utf8(ext)) return std::nullopt;
    const ImageExtension* row = find_image_extension(std::string_view(ext).substr(1));
    // A known extension may still have no format, so an empty result does not mean that the
    // extension is missing from the table.
    return row ? row->format : std::nullopt;
}

std::string display_path(const fs::path& path, const std::optional<fs::path>& home) {
    if (home && !home->empty()) {
        // Compared by component and not by text, or "/home/abc" would seem to lie inside
        // "/home/ab".
        std::vector<fs::path> h(home->begin(), home->end()), p(path.begin(), path.end());
        while (!h.empty() && h.back().empty()) h.pop_back();
        if (h.size() <= p.size() && std::equal(h.begin(), h.end(), p.begin())) {
            fs::path rest;
            for (std::size_t i = h.size(); i < p.size(); ++i)
                if (!p[i].empty()) rest /= p[i];
            // The path is the home folder itself.
            if (rest.empty()) return "~";
            return "~/" + text::to_valid_utf8(rest.string());
        }
    }
    return text::to_valid_utf8(path.string());
}

// The name is judged first, so the file system is asked only about files with a fitting extension.
bool is_capture_file(const fs::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    // The length test comes first because name.size() - 5 would wrap for a shorter name.
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0) return false;
    const std::string ext = entry.path().filename().extension().string();
    if (ext.size() < 2) return false;
    const ImageExtension* row = find_image_extension(std::string_view(ext).substr(1));
    if (!row || !row->capture) return false;
    std::error_code ec;
    return entry.is_regular_file(ec);  // follows a link
}

// Answers from `last_saved` while that file still exists, even if the folder has since received a
// newer one. Otherwise it scans the output folder, without its subfolders, by modification time.
std::optional<fs::path> newest_capture(Settings& settings) {
    std::error_code ec;
    if (settings.last_saved && fs::is_regular_file(*settings.last_saved, ec)) return settings.last_saved;
    fs::directory_iterator it(settings.output_dir, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> best;
    struct timespec best_time {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error part way ends the scan, and the best file found so far still counts.
        if (ec) break;
        const auto& entry = *it;
        if (!is_capture_file(entry)) continue;
        struct stat st {};
        // Takes a link's own time, not its target's. A file that vanished since it was listed is
        // skipped.
        if (lstat(entry.path().c_str(), &st) != 0) continue;
        // Nanoseconds decide between files of the same second; with equal times the first one met
        // stays.
        if (!best || st.st_mtim.tv_sec > best_time.tv_sec ||
            (st.st_mtim.tv_sec == best_time.tv_sec && st.st_mtim.tv_nsec > best_time.tv_nsec)) {
            best = entry.path();
            best_time = st.st_mtim;
        }
    }
    // Remembered so that the next call can skip the scan. An empty result leaves the setting as it
    // was.
    if (best) settings.last_saved = best;
    return best;
}

}  // namespace output
