// What a shown GL window leaves behind, given back once no window is shown.
//
// Under a software rasteriser most of it is the driver's code (its code
// generator alone is some 55 MB of resident file pages), which stays mapped
// for the process's life once loaded. Its clean file pages are let go: they
// stay in the page cache, and the next show faults back what it runs. The
// GL context and the window stay: made anew, they saved some 20 MB more but
// cost the next show 250–300 ms on a loaded machine (shader compilation, the
// font atlas's fresh storage), where a kept one shows in about 100 ms.

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/layer_detail.h"

namespace gui {
namespace {

// Files mapped before the first GL context; empty until then.
std::set<std::string>& files_before_gl() {
    static std::set<std::string> files;
    return files;
}
bool g_files_noted = false;

struct Mapping {
    std::uintptr_t begin = 0, end = 0;
    std::string perms, path;
    long rss_kib = 0, anonymous_kib = 0;
};

// The process's mappings with their resident and private (copied) pages.
std::vector<Mapping> read_mappings() {
    std::ifstream in("/proc/self/smaps");
    std::vector<Mapping> out;
    for (std::string line; std::getline(in, line);) {
        const auto dash = line.find('-');
        const auto space = line.find(' ');
        if (dash != std::string::npos && space != std::string::npos && dash < space && line.find(':') > space) {
            Mapping m;
            m.begin = std::strtoull(line.c_str(), nullptr, 16);
            m.end = std::strtoull(line.c_str() + dash + 1, nullptr, 16);
            m.perms = line.substr(space + 1, 4);
            if (const auto slash = line.find('/'); slash != std::string::npos) m.path = line.substr(slash);
            out.push_back(std::move(m));
        } else if (!out.empty() && line.rfind("Rss:", 0) == 0) {
            out.back().rss_kib = std::atol(line.c_str() + 4);
        } else if (!out.empty() && line.rfind("Anonymous:", 0) == 0) {
            out.back().anonymous_kib = std::atol(line.c_str() + 10);
        }
    }
    return out;
}

// The resident pages of files the GL driver brought in that hold nothing of
// the process's own: read-only, never copied. They are dropped from the
// process's page tables only; the page cache keeps them.
void drop_driver_pages() {
    if (!g_files_noted) return;
    const std::set<std::string>& before = files_before_gl();
    for (const Mapping& m : read_mappings()) {
        if (m.path.empty() || m.rss_kib == 0 || m.anonymous_kib != 0 || m.perms.find('w') != std::string::npos) continue;
        if (m.path.find(" (deleted)") != std::string::npos || before.count(m.path)) continue;
        (void)madvise(reinterpret_cast<void*>(m.begin), m.end - m.begin, MADV_DONTNEED);
    }
}

}  // namespace

void detail::note_files_before_gl() {
    if (g_files_noted) return;
    g_files_noted = true;
    for (Mapping& m : read_mappings())
        if (!m.path.empty()) files_before_gl().insert(std::move(m.path));
}

bool give_back_window_memory() {
    if (!main_window_has_gl() || viewport_info(kMainViewport).visible) return false;
    release_spare_textures();
    drop_driver_pages();
    malloc_trim(0);
    return true;
}

}  // namespace gui
