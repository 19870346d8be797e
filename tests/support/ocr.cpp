#include "support/ocr.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>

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

}  // namespace testsupport
