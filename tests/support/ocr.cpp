#include "support/ocr.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "core/text.h"
#include "support/settings_env.h"

namespace testsupport {

std::vector<Word> read_words(const XSession& x, const std::string& win, Look look) {
    const std::filesystem::path shot = x.home() / "window.png";
    if (x.run({"import", "-window", win, shot.string()}).status != 0) return {};
    // A test that waits for a text reads the window again and again while it
    // stays the same; the reader gives the same words for the same pixels, and
    // a read costs about a second of a core.
    static std::mutex lock;
    static std::string last_picture;
    static Look last_look = Look::Text;
    static std::vector<Word> last_words;
    std::string picture = read_bytes(shot);
    std::lock_guard hold(lock);
    if (!picture.empty() && picture == last_picture && look == last_look) return last_words;
    last_words = read_picture_words(shot, x.home(), x.env(), look);
    // No words may be a reader that failed: the next call reads again.
    last_picture = last_words.empty() ? std::string() : std::move(picture);
    last_look = look;
    return last_words;
}

std::vector<Word> read_picture_words(const std::filesystem::path& picture, const std::filesystem::path& work,
                                     const Env& base_env, Look look) {
    const std::filesystem::path grey = work / "grey.png";
    const int scale = look == Look::Text ? 2 : 3;
    std::vector<std::string> convert{"convert", picture.string(), "-resize", std::to_string(scale * 100) + "%",
                                     "-colorspace", "Gray"};
    if (look == Look::Buttons) convert.insert(convert.end(), {"-negate", "-threshold", "70%"});
    convert.push_back(grey.string());
    if (run_command(convert, base_env, 30.0).status != 0) return {};
    Env env = base_env;
    env["OMP_THREAD_LIMIT"] = "1";
    auto r = run_command({"tesseract", grey.string(), "-", "--psm", "11", "tsv"}, env, 30.0);
    std::vector<Word> words;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
        if (f.size() != 12 || f[0] != "5" || f[11].empty()) continue;
        Word w;
        w.text = f[11];
        std::transform(w.text.begin(), w.text.end(), w.text.begin(), [](unsigned char c) { return std::tolower(c); });
        w.x = (std::stoi(f[6]) + std::stoi(f[8]) / 2) / scale;
        w.y = (std::stoi(f[7]) + std::stoi(f[9]) / 2) / scale;
        words.push_back(std::move(w));
    }
    return words;
}

std::string joined(const std::vector<Word>& words) {
    std::string s;
    for (const Word& w : words) s += w.text + " ";
    return s;
}

std::string home_status_line(const XSession& x, const std::string& win) {
    const std::filesystem::path shot = x.home() / "window.png", line = x.home() / "status.png";
    auto r = x.run({"import", "-window", win, shot.string()});
    if (r.status != 0) return "[import: " + r.err + "]";
    // Scaled up three times and made grey, which the reader needs for text this small.
    r = x.run({"convert", shot.string(), "-gravity", "South", "-crop", "0x44+0+0", "+repage", "-resize", "300%",
               "-colorspace", "Gray", line.string()});
    if (r.status != 0) return "[convert: " + r.err + "]";
    // A column of lines, not one uniform block: a long notice wraps onto two
    // lines while the credit and link at the right end sit centred between
    // them, and read as one block the rows merged, so that for some glyph
    // widths in the path "Capture saved:" came out as garbage every time.
    // One thread: the reader's own threads only slow it down on a loaded machine.
    Env env = x.env();
    env["OMP_THREAD_LIMIT"] = "1";
    r = run_command({"tesseract", line.string(), "-", "--psm", "4"}, env, 30.0);
    if (r.status != 0) return "[tesseract: " + r.err + "]";
    std::transform(r.out.begin(), r.out.end(), r.out.begin(), [](unsigned char c) { return std::tolower(c); });
    return r.out;
}

std::string read_status_until(const XSession& x, const std::string& win, const std::regex& words, double timeout_s) {
    std::string text;
    wait_until([&] { return std::regex_search(text = home_status_line(x, win), words); }, timeout_s);
    return text;
}

std::string read_text(const XSession& x, const std::string& win, Area area, const std::string& language) {
    const std::filesystem::path shot = x.home() / "window.png", part = x.home() / "part.png";
    auto r = x.run({"import", "-window", win, shot.string()});
    if (r.status != 0) return "[import: " + r.err + "]";
    std::vector<std::string> convert{"convert", shot.string()};
    if (area.w > 0)
        convert.insert(convert.end(), {"-crop", std::to_string(area.w) + "x" + std::to_string(area.h) + "+" +
                                                    std::to_string(area.x) + "+" + std::to_string(area.y),
                                       "+repage"});
    const std::string mean = x.output([&] {
        auto c = convert;
        c.insert(c.end(), {"-colorspace", "Gray", "-format", "%[fx:mean]", "info:"});
        return c;
    }());
    convert.insert(convert.end(), {"-resize", "400%", "-colorspace", "Gray"});
    if (!mean.empty() && std::atof(mean.c_str()) < 0.5) convert.push_back("-negate");
    convert.push_back(part.string());
    r = x.run(convert);
    if (r.status != 0) return "[convert: " + r.err + "]";
    Env env = x.env();
    env["OMP_THREAD_LIMIT"] = "1";
    r = run_command({"tesseract", part.string(), "-", "-l", language, "--psm", "6"}, env, 60.0);
    if (r.status != 0) return "[tesseract: " + r.err + "]";
    return r.out;
}

namespace {

// The letters that differ by their dots alone, which the reader mixes up at
// the size of the screens' text, as one letter of each group.
char32_t skeleton(char32_t c) {
    switch (c) {
        case 0x062A: case 0x062B: case 0x0646: case 0x064A: case 0x0649: return 0x0628;  // teh theh noon yeh maksura: beh
        case 0x062C: case 0x062E: return 0x062D;                                          // jeem khah: hah
        case 0x0630: return 0x062F;                                                       // thal: dal
        case 0x0632: return 0x0631;                                                       // zain: reh
        case 0x0634: return 0x0633;                                                       // sheen: seen
        case 0x0636: return 0x0635;                                                       // dad: sad
        case 0x0638: return 0x0637;                                                       // zah: tah
        case 0x063A: return 0x0639;                                                       // ghain: ain
        case 0x0642: return 0x0641;                                                       // qaf: feh
        case 0x0629: return 0x0647;                                                       // teh marbuta: heh
        default: return c;
    }
}

}  // namespace

std::string plain_arabic(std::string_view s) {
    std::string out;
    bool blank = false;
    for (std::size_t i = 0; i < s.size();) {
        const text::Decoded d = text::decode(s.substr(i));
        i += d.length;
        char32_t c = d.value;
        if (c == 0x0640 || (c >= 0x064B && c <= 0x065F) || c == 0x0670) continue;  // tatweel, vowel marks
        if (c == 0x0622 || c == 0x0623 || c == 0x0625) c = 0x0627;
        c = skeleton(c);
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        text::append_utf8(out, c);
    }
    return out;
}

}  // namespace testsupport
