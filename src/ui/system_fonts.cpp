// The system's text fonts, looked up by file name in a fixed list of folders
// (names are tried before folders, so a preferred name anywhere wins).

#include <fstream>
#include <iterator>
#include <mutex>

#include "ui/system_fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {
namespace {

// For one file name the earlier folder wins. Only these folders themselves are searched, not their
// subfolders.
const std::string kFolders[] = {
    "/System/Library/Fonts/Supplemental", "/Library/Fonts", "/System/Library/Fonts",
    "/usr/share/fonts/truetype/msttcorefonts", "/usr/share/fonts/truetype/liberation",
    "/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/liberation-sans", "/usr/share/fonts/dejavu",
    "/usr/share/fonts/TTF",
};

struct Alternatives {
    std::string_view name;
    std::string_view alt[3];
};
// The left name is matched exactly, including case, and its substitutes are listed in order of
// preference.
constexpr Alternatives kArial[] = {
    {"arial.ttf", {"Arial.ttf", "LiberationSans-Regular.ttf", "DejaVuSans.ttf"}},
    {"ariali.ttf", {"Arial Italic.ttf", "LiberationSans-Italic.ttf", "DejaVuSans-Oblique.ttf"}},
    {"arialbd.ttf", {"Arial Bold.ttf", "LiberationSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
    {"arialbi.ttf", {"Arial Bold Italic.ttf", "LiberationSans-BoldItalic.ttf", "DejaVuSans-BoldOblique.ttf"}},
};

}  // namespace

// Gives null for a file that cannot be opened, is not a regular file, is empty or cannot be
// mapped, so a caller can simply try the next path.
std::shared_ptr<const FontFile> FontFile::map(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* p = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    // The descriptor is already closed here; a mapping stays valid without it.
    if (p == MAP_FAILED) return nullptr;
    return std::shared_ptr<const FontFile>(new FontFile(static_cast<const std::uint8_t*>(p), std::size_t(st.st_size)));
}

// Runs when the last shared owner lets go, so no pointer into the bytes may outlive its FontFile.
FontFile::~FontFile() { ::munmap(const_cast<std::uint8_t*>(m_data), m_size); }

// The addresses stay valid afterwards; the next read loads the pages from the file again.
void FontFile::release_pages() const {
    // Clean pages of a private read-only mapping: dropping them loses nothing.
    ::madvise(const_cast<std::uint8_t*>(m_data), m_size, MADV_DONTNEED);
}

// Substitutes go after all the candidates: "arial.ttf", "segoeui.ttf" is tried in that order, then
// Arial.ttf, LiberationSans-Regular.ttf and DejaVuSans.ttf. Null when no name is found in any
// folder.
FontBytes find_system_font_in(std::span<const std::string_view> candidates, std::span<const std::string> folders) {
    std::vector<std::string_view> names(candidates.begin(), candidates.end());
    for (std::string_view c : candidates)
        for (const Alternatives& a : kArial)
            if (c == a.name) names.insert(names.end(), std::begin(a.alt), std::end(a.alt));
    for (std::string_view name : names)
        for (const std::string& folder : folders)
            if (FontBytes b = FontFile::map(folder + "/" + std::string(name))) return b;
    return nullptr;
}

FontBytes find_system_font(std::span<const std::string_view> candidates) {
    return find_system_font_in(candidates, kFolders);
}

SystemFonts locate_fonts_in(std::span<const std::string> folders) {
    using L = std::initializer_list<std::string_view>;
    // The braced names live only until the call ends, which is enough because the search returns a
    // mapping and keeps no name.
    auto find = [&](L names) { return find_system_font_in(std::span(names.begin(), names.size()), folders); };
    SystemFonts fonts;
    fonts.regular = find({"arial.ttf", "segoeui.ttf"});
    fonts.bold = find({"arialbd.ttf", "segoeuib.ttf"});
    fonts.italic = find({"ariali.ttf", "segoeuii.ttf"});
    fonts.bold_italic = find({"arialbi.ttf", "segoeuiz.ttf"});
    // Each search maps its file anew, so two styles that settle on the same file hold separate
    // mappings. A style with no match stays null.
    fonts.interface = find({"SegUIVar.ttf", "segoeui.ttf", "SF-Pro.ttf", "Cantarell-Regular.otf", "arial.ttf"});
    fonts.bold_interface = find({"segoeuisb.ttf", "segoeuib.ttf", "arialbd.ttf"});
    return fonts;
}

// The first call searches the folders and threads arriving meanwhile wait for it. Later calls
// return the same object, so fonts installed while the program runs are not noticed.
const SystemFonts& locate_fonts() {
    static std::once_flag once;
    static SystemFonts fonts;
    std::call_once(once, [] { fonts = locate_fonts_in(kFolders); });
    return fonts;
}

}  // namespace ui
