#pragma once
// OutlineFont: a shared, read-only outline font loaded from bytes or a file
// (OTF, TTF, WOFF2, a face of a collection). Several threads may draw with one
// font at once: each drawing call leases a face of its own, so no thread waits
// on another's rasterising.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace render {

// Beyond this many pixels from the origin a path or a glyph is not drawn: the
// rasterisers keep coordinates in 24.8 fixed point, and far beyond this they
// wrap and would draw across the picture.
constexpr float kMaxCoord = float(1 << 22);

struct FontMetrics {
    float ascent = 0;    // font units, above the baseline
    float descent = 0;   // font units, negative below the baseline
    float line_gap = 0;  // font units
};

// One run of equal coverage on a pixel row: columns [x, x + len), coverage 0..255.
using SpanSink = void (*)(void* ctx, int y, int x, int len, std::uint8_t coverage);

class OutlineFont {
public:
    // Copies the bytes; fails with "render.font_unreadable" when no face can be opened.
    static Result<std::shared_ptr<const OutlineFont>> from_bytes(std::span<const unsigned char> bytes);
    // Face `index` of the file, read through the rasteriser's own mapping of
    // it rather than a copy (a fallback collection may hold tens of
    // megabytes); fails as from_bytes does.
    static Result<std::shared_ptr<const OutlineFont>> from_file(const std::string& path, int index);
    ~OutlineFont();
    OutlineFont(const OutlineFont&) = delete;
    OutlineFont& operator=(const OutlineFont&) = delete;

    const FontMetrics& metrics() const { return m_metrics; }

    // A face of this font for the calling thread; returned to the font's pool on destruction.
    class Lease {
    public:
        ~Lease();
        Lease(Lease&&) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        std::uint32_t glyph(char32_t c) const;                        // 0 for a missing character
        float advance(std::uint32_t glyph) const;                     // font units
        float kerning(std::uint32_t left, std::uint32_t right) const; // font units
        // Rasterises the glyph at scale `scale` with its origin at (x, baseline) in
        // pixels (y down), handing the coverage of every pixel inside
        // [0, width) x [0, height) to `sink`. Glyphs that cannot reach the area, or
        // whose coordinates are not finite or too large, are skipped.
        void rasterise(std::uint32_t glyph, float scale, float x, float baseline, int width, int height,
                       SpanSink sink, void* ctx) const;

    private:
        friend class OutlineFont;
        Lease(const OutlineFont* font, void* slot) : m_font(font), m_slot(slot) {}
        const OutlineFont* m_font;
        void* m_slot;  // a pooled face, see font.cpp
    };
    Lease lease() const;

private:
    OutlineFont() = default;
    static Result<std::shared_ptr<const OutlineFont>> opened(std::shared_ptr<OutlineFont> font);
    std::vector<unsigned char> m_bytes;  // empty for a font read from its file
    std::string m_path;
    int m_index = 0;
    FontMetrics m_metrics;
    mutable std::mutex m_mutex;          // guards m_free only
    mutable std::vector<void*> m_free;   // idle faces
    mutable std::vector<void*> m_all;    // every face made, freed with the font
};

}  // namespace render
