#pragma once
// The system's font files and the renderer's four text fonts read from them:
// the fonts without the toolkit. UI thread only, except where a declaration
// says otherwise.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace render {
class OutlineFont;
}

namespace ui {

// A font file mapped read-only. Its pages come from the file as they are
// read, and release_pages hands them back once a bake is done: the next read
// takes them from the file again, so a hidden program does not carry every
// fallback font (megabytes for CJK) it baked once.
class FontFile {
public:
    static std::shared_ptr<const FontFile> map(const std::string& path);  // none when unreadable or empty
    ~FontFile();
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const std::uint8_t* begin() const { return m_data; }
    const std::uint8_t* end() const { return m_data + m_size; }
    void release_pages() const;

private:
    FontFile(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    const std::uint8_t* m_data;
    std::size_t m_size;
};
using FontBytes = std::shared_ptr<const FontFile>;

// The system's font files, read once per process: regular, bold, italic, bold
// italic, interface, bold interface. Any may be absent.
struct SystemFonts {
    FontBytes regular, bold, italic, bold_italic, interface, bold_interface;
};
// Searches on the first call only; later calls (any thread) return the same
// record. Concurrent first callers wait for the one search.
const SystemFonts& locate_fonts();
// The same search in `folders` instead of the fixed list, every call; for tests.
SystemFonts locate_fonts_in(std::span<const std::string> folders);

// The bytes of the first of `candidates` (with the Arial alternatives added
// after them) found whole in the fixed font folders; names before folders.
FontBytes find_system_font(std::span<const std::string_view> candidates);
// Same, searching `folders` instead of the fixed list; for tests.
FontBytes find_system_font_in(std::span<const std::string_view> candidates, std::span<const std::string> folders);

using TextFonts = std::array<std::shared_ptr<const render::OutlineFont>, 4>;
// The four text fonts of the renderer (regular, bold, italic, bold italic),
// parsed from `fonts`: a style whose file is missing or does not parse takes
// the regular font, so its text is still drawn (nothing without a regular).
TextFonts text_fonts_from(const SystemFonts& fonts);
// text_fonts_from(locate_fonts()), parsed once.
TextFonts text_fonts();

}  // namespace ui
