#pragma once
// What the toolkit measures and draws of a text: its display form
// (render/display_form.h), kept per text so that a frame does not reshape
// the texts it drew the frame before. Text without a right-to-left
// character is its own display form and is handed back as it came, without
// a look-up. UI thread (each thread keeps its own forms).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "render/display_form.h"

namespace gui {

// The display form of `text`. The view stays valid while many other texts
// are asked for after it (a thousand at least): use it for the call at hand.
std::string_view shown(std::string_view text);
// The same, for the toolkit's calls that take a NUL-terminated string.
const char* shown(const char* text);
// A widget label: the part the toolkit shows (before "##") in its display
// form, the identifying part after it as it is.
const char* shown_label(const char* label);

// The form kept under `key`, made by `make(key)` the first time: for forms
// that depend on more than the text (rows broken at a width), whose key
// holds all that `make` needs. Kept as the display forms are.
std::string_view kept_form(std::string_view key, std::string (*make)(std::string_view key));

// The display rows of one text, kept with it: wrapping at any width cuts
// rows by offsets, and each row's form is made once.
class KeptRows {
public:
    explicit KeptRows(std::string_view text) : m_text(text), m_made(text) {}
    // The display form of text[begin, end), as render::display_row gives it.
    // Valid until the next call.
    std::string_view row(std::size_t begin, std::size_t end);

private:
    std::string_view m_text;  // the key the rows are kept under
    render::DisplayRows m_made;
    std::unordered_map<std::uint64_t, std::string> m_rows;
    std::size_t m_bytes = 0;
};

// The rows kept for `text`: one look-up, which reads the text's bytes
// once, for all the rows a layout asks for. Kept as the display forms are.
KeptRows& kept_rows(std::string_view text);

// Display forms kept now: for tests of the per-text keeping.
std::size_t shown_kept();

}  // namespace gui
