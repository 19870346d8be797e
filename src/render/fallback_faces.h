#pragma once
// The faces that draw what a text's own font lacks: one list per process,
// grown as characters ask for faces, shared by the editor's canvas and the
// renderer, so that a character comes from the same face on screen and in
// the saved picture, in every script the screen draws. Any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace render {

class OutlineFont;
class SystemCoverage;

struct FontFileRef {
    std::string path;
    int index = 0;  // face within a collection
};

// The characters a fallback face is looked for: every scalar value but the
// control characters (the canvas draws those beyond the basic plane from
// glyph textures of its own).
constexpr bool may_fall_back(char32_t c) { return c >= 0x20 && c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff); }

class FallbackFaces {
public:
    // Faces found by character, beyond those given first.
    static constexpr std::size_t kMaxFound = 8;

    FallbackFaces();
    ~FallbackFaces();
    FallbackFaces(const FallbackFaces&) = delete;
    FallbackFaces& operator=(const FallbackFaces&) = delete;

    // Appends these faces to the list: call before any text is drawn, so
    // that they come before every face found by character. Each is opened
    // when a character first asks for it; one that does not open is passed.
    void add_faces(std::span<const FontFileRef> faces);

    // The first face of the list holding `c`; when none does, the system's
    // best match for sans-serif text holding it joins the list. None when no
    // face can draw it. Each character is answered once and then remembered.
    std::optional<std::size_t> face_for(char32_t c);

    // Face `i` of the list, as face_for gave it; faces stay for the whole run.
    std::shared_ptr<const OutlineFont> font(std::size_t i) const;
    FontFileRef file(std::size_t i) const;

private:
    struct Face {
        FontFileRef file;
        std::shared_ptr<const OutlineFont> font;  // null until first asked for, or when it does not open
        bool opened = false;
    };
    std::optional<std::size_t> look_up_locked(char32_t c);
    const OutlineFont* open_locked(Face& face);
    bool listed_locked(const FontFileRef& file) const;

    mutable std::mutex m_mutex;
    std::vector<Face> m_faces;
    std::size_t m_given = 0;                      // faces added by add_faces
    std::vector<std::int16_t> m_answer;           // per basic-plane character: face, or one of the marks in the source
    std::unordered_map<char32_t, std::int16_t> m_answer_beyond;  // the same for the planes above
    std::unique_ptr<SystemCoverage> m_coverage;   // read on the first search
};

// The list of the process.
FallbackFaces& fallback_faces();

}  // namespace render
