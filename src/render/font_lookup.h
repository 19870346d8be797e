#pragma once
// Asking the system's font configuration which font files to read: the one
// lookup behind the toolkit's fallback and monospace fonts, and the fallback
// faces that the canvas and the renderer draw other scripts with. Any thread.

#include <cstdint>
#include <functional>

namespace render {

// One font the configuration names, valid during the call that gives it.
struct FontCandidate {
    const char* path = nullptr;  // the file; null when the configuration names none
    int index = 0;               // face within a collection
    bool scalable = true;        // false only when the configuration says so
    bool monospace = false;      // its spacing is "mono"
    const void* charset = nullptr;  // the configuration's own record; read it through holds()

    bool has_charset() const { return charset != nullptr; }
    // Whether the font's character set holds `c` (false without one).
    bool holds(char32_t c) const;
};

enum class FontRanking : std::uint8_t {
    BestMatch = 0,  // only the font matching the pattern best
    All = 1,        // every font, best match first
};

// Calls `visit` for the fonts the configuration ranks for `pattern` (in its
// name syntax, say "monospace:scalable=true"; with `holding` set, that
// character joins the pattern), until `visit` answers false. Calls nothing
// when the configuration cannot be read.
void find_fonts(const char* pattern, FontRanking ranking, char32_t holding,
                const std::function<bool(const FontCandidate&)>& visit);

// The characters some scalable font of the system holds, read once when
// made: asking the configuration for a font holding a character that no font
// has costs about a millisecond each time.
class SystemCoverage {
public:
    SystemCoverage();  // empty when the configuration cannot be read
    ~SystemCoverage();
    SystemCoverage(const SystemCoverage&) = delete;
    SystemCoverage& operator=(const SystemCoverage&) = delete;
    bool holds(char32_t c) const;

private:
    void* m_set = nullptr;  // the configuration's character set
};

}  // namespace render
