#pragma once
// Helpers for the output and delivery tests: temporary folders, running a
// command for its output, test pictures, and reading files back with an
// independent decoder (PIL through the Debian python).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "render/image.h"
#include "support/picture.h"

namespace testing_output {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "orvanta-test-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline std::string quote(const fs::path& p) {
    std::string s = "'";
    for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

inline std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline void write_file(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// What PIL makes of a file: its format, mode, size and pixels as RGBA.
struct Decoded {
    std::string format, mode;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    bool ok = false;
};

// The pixels go to a private folder, never beside the file: the file may lie
// in the source tree, where another test lists the folder.
inline Decoded pil_decode(const fs::path& file) {
    TempDir scratch;
    fs::path raw = scratch.path / "pixels.rgba";
    std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "print(im.format, im.mode, im.size[0], im.size[1])\n"
        "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())\n";
    int st = 0;
    std::string out = run("/usr/bin/python3 -c " + quote(script) + " " + quote(file) + " " + quote(raw) + " 2>&1", &st);
    Decoded d;
    if (st != 0) {
        d.format = out;
        return d;
    }
    char fmt[32] = {}, mode[32] = {};
    if (std::sscanf(out.c_str(), "%31s %31s %u %u", fmt, mode, &d.width, &d.height) != 4) return d;
    d.format = fmt;
    d.mode = mode;
    d.rgba = read_file(raw);
    d.ok = true;
    return d;
}

inline double psnr_rgb(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double se = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            double d = double(a[i + c]) - double(b[i + c]);
            se += d * d;
            ++n;
        }
    if (n == 0) return 0;
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// A desktop-like picture: flat panels, a title bar gradient, thin dark
// "text" strokes and a few icons; opaque.
inline Image screen_picture(std::uint32_t w, std::uint32_t h) {
    std::mt19937 rng(7);
    Image im = testsupport::picture(w, h, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        std::uint8_t r = 236, g = 238, b = 242;
        if (y < h / 12) { r = std::uint8_t(40 + 80 * x / w); g = 60; b = std::uint8_t(120 + 60 * y / (h / 12 + 1)); }
        else if (x < w / 5) { r = 52; g = 56; b = 64; }
        if (y > h / 6 && (y / 3) % 6 == 0 && (x / 5) % 9 != 0 && x > w / 4) { r = 20; g = 20; b = 24; }
        p[0] = r; p[1] = g; p[2] = b; p[3] = 255;
    });
    for (int k = 0; k < 6; ++k) {
        std::uint32_t cx = rng() % w, cy = rng() % h;
        std::uint8_t c[3] = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())};
        for (std::uint32_t y = cy; y < std::min(h, cy + 24); ++y)
            for (std::uint32_t x = cx; x < std::min(w, cx + 24); ++x) std::copy(c, c + 3, im.row(y) + x * 4);
    }
    return im;
}

// A smooth, photographic picture with mild noise; opaque.
inline Image photo_picture(std::uint32_t w, std::uint32_t h) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-4, 4);
    return testsupport::picture(w, h, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        double fx = double(x) / w, fy = double(y) / h;
        int r = int(128 + 100 * std::sin(fx * 5 + fy * 2)) + noise(rng);
        int g = int(110 + 90 * std::cos(fy * 4 - fx)) + noise(rng);
        int b = int(90 + 80 * std::sin((fx + fy) * 3)) + noise(rng);
        p[0] = std::uint8_t(std::clamp(r, 0, 255));
        p[1] = std::uint8_t(std::clamp(g, 0, 255));
        p[2] = std::uint8_t(std::clamp(b, 0, 255));
        p[3] = 255;
    });
}

// Every alpha value and odd colours under transparent pixels, so a writer
// that premultiplies or drops alpha is caught.
inline Image alpha_picture(std::uint32_t w, std::uint32_t h) {
    return testsupport::picture(w, h, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        p[0] = std::uint8_t(x * 7 + y);
        p[1] = std::uint8_t(y * 13);
        p[2] = std::uint8_t(x ^ y);
        p[3] = std::uint8_t((x + y * w) % 256);
    });
}

}  // namespace testing_output
