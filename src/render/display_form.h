#pragma once
// The display form of a text: what a painter that places one glyph after the
// other, left to right, must be given so that right-to-left scripts read as
// they are written. The toolkit's painter and our own draw code in logical
// order, each letter in its isolated form; this reorders each line by the
// Unicode bidi algorithm, joins Arabic letters into their presentation forms
// and mirrors brackets inside right-to-left runs. Strings stay logical
// everywhere else (settings, files, the clipboard, what goes to a service):
// only what is measured and drawn takes the display form.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace render {

// Whether `text` holds a character of a right-to-left script (Hebrew,
// Arabic, Syriac, Thaana, N'Ko...) or a right-to-left mark or embedding.
// A quick byte scan: text without one needs no display form.
bool has_rtl(std::string_view text);

// The display form of `text`, each line ('\n' ends one) on its own, with the
// direction of its first strong character. Text without right-to-left
// characters comes back byte for byte; so do the line breaks. Invalid UTF-8
// is kept as it is where the line needs no reordering.
std::string display_form(std::string_view text);

// One line in display order with the way back to the logical text: for each
// display byte, the byte offset in the logical line of the character it
// came from (a joined ligature maps to its first letter). For carets and
// selections drawn over a display form.
struct DisplayLine {
    std::string text;
    std::vector<std::uint32_t> logical_at;  // text.size() entries
    bool right_to_left = false;              // the line's base direction
};
DisplayLine display_line(std::string_view line);

}  // namespace render
