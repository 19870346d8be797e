// The fallback list: the faces given first (the program's own fallbacks for
// its catalogs), then one face per character no earlier face holds, as the
// system's font configuration matches it. A face found for one character
// often holds the ones after it, so the list stays short.

#include "render/fallback_faces.h"

#include "render/font.h"
#include "render/font_lookup.h"

namespace render {

namespace {

constexpr std::int16_t kNotAsked = -2;  // not asked yet
constexpr std::int16_t kNoFace = -1;     // no face draws it

}  // namespace

FallbackFaces::FallbackFaces() : m_answer(0x10000, kNotAsked) {}

FallbackFaces::~FallbackFaces() = default;

bool FallbackFaces::listed_locked(const FontFileRef& file) const {
    for (const Face& f : m_faces)
        if (f.file.path == file.path && f.file.index == file.index) return true;
    return false;
}

const OutlineFont* FallbackFaces::open_locked(Face& face) {
    if (!face.opened) {
        face.opened = true;
        if (auto font = OutlineFont::from_file(face.file.path, face.file.index)) face.font = std::move(font.value());
    }
    return face.font.get();
}

void FallbackFaces::add_faces(std::span<const FontFileRef> faces) {
    std::lock_guard lock(m_mutex);
    for (const FontFileRef& f : faces) {
        if (listed_locked(f)) continue;
        m_faces.push_back({f, nullptr, false});
        ++m_given;
    }
    // What was answered before the list grew may now have a face.
    std::fill(m_answer.begin(), m_answer.end(), kNotAsked);
    m_answer_beyond.clear();
}

std::optional<std::size_t> FallbackFaces::face_for(char32_t c) {
    if (!may_fall_back(c)) return std::nullopt;
    std::lock_guard lock(m_mutex);
    std::int16_t& answer = c < 0x10000 ? m_answer[c] : m_answer_beyond.try_emplace(c, kNotAsked).first->second;
    if (answer == kNotAsked) {
        const auto found = look_up_locked(c);
        answer = found ? std::int16_t(*found) : kNoFace;
    }
    if (answer == kNoFace) return std::nullopt;
    return std::size_t(answer);
}

std::optional<std::size_t> FallbackFaces::look_up_locked(char32_t c) {
    for (std::size_t i = 0; i < m_faces.size(); ++i)
        if (const OutlineFont* font = open_locked(m_faces[i]); font && font->lease().glyph(c) != 0) return i;
    if (m_faces.size() - m_given >= kMaxFound) return std::nullopt;
    if (!m_coverage) m_coverage = std::make_unique<SystemCoverage>();
    if (!m_coverage->holds(c)) return std::nullopt;
    std::optional<FontFileRef> best;
    find_fonts("sans-serif:scalable=true", FontRanking::BestMatch, c, [&](const FontCandidate& f) {
        if (f.path && f.holds(c)) best = FontFileRef{f.path, f.index};
        return false;
    });
    // The configuration's best match may lack it after all (or be listed
    // already, lacking it).
    if (!best || listed_locked(*best)) return std::nullopt;
    Face face{std::move(*best), nullptr, false};
    if (const OutlineFont* font = open_locked(face); !font || font->lease().glyph(c) == 0) return std::nullopt;
    m_faces.push_back(std::move(face));
    return m_faces.size() - 1;
}

std::shared_ptr<const OutlineFont> FallbackFaces::font(std::size_t i) const {
    std::lock_guard lock(m_mutex);
    return i < m_faces.size() ? m_faces[i].font : nullptr;
}

FontFileRef FallbackFaces::file(std::size_t i) const {
    std::lock_guard lock(m_mutex);
    return i < m_faces.size() ? m_faces[i].file : FontFileRef{};
}

FallbackFaces& fallback_faces() {
    // Lives for the whole run: render workers may still draw while the process ends.
    static FallbackFaces* const list = new FallbackFaces;
    return *list;
}

}  // namespace render
