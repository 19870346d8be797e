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

// The base direction of a line.
enum class Direction : std::uint8_t {
    Auto = 0,         // that of the first strong character, else left to right
    LeftToRight = 1,
    RightToLeft = 2,
};

// Whether `text` holds a character of a right-to-left script (Hebrew,
// Arabic, Syriac, Thaana, N'Ko...) or a mark that steers the order (a
// direction mark, embedding or isolate, which the display form drops).
// A quick byte scan: text without one needs no display form.
bool has_rtl(std::string_view text);

// The display form of `text`, each line ('\n' ends one) on its own, with the
// direction `base` (by default that of its first strong character). Text
// without right-to-left characters comes back byte for byte; so do the line
// breaks. Invalid UTF-8 is kept as it is where the line needs no reordering.
// The marks that steer the order are dropped once it is found.
std::string display_form(std::string_view text, Direction base = Direction::Auto);

// The display form of text[begin, end): a row that wrapping cut from one of
// `text`'s lines, ordered in the direction of that whole line, so that a
// row without a right-to-left letter of an Arabic paragraph still reads
// right to left; `base`, when given, in place of that line's own.
// Byte for byte when the line has no right-to-left character.
std::string display_row(std::string_view text, std::size_t begin, std::size_t end,
                        Direction base = Direction::Auto);

// One line in display order with the way back to the logical text: for each
// display byte, the byte offset in the logical line of the character it
// came from (a joined ligature maps to its first letter). For carets and
// selections drawn over a display form.
struct DisplayLine {
    std::string text;
    std::vector<std::uint32_t> logical_at;  // text.size() entries
    bool right_to_left = false;              // the line's base direction
};
DisplayLine display_line(std::string_view line, Direction base = Direction::Auto);

// The direction the rows wrapping cuts from `paragraph` (one line, without
// its '\n') are shown in: Auto when it holds no right-to-left character (its
// rows stand as they are), else that of its first strong character.
Direction row_direction(std::string_view paragraph);

// The rows of one text as display_row gives them, each paragraph's
// direction found once rather than once per row: a row then costs its own
// length, not its paragraph's. `base`, when given, stands in for the
// direction of every paragraph that holds right-to-left text. Holds a view
// of the text.
class DisplayRows {
public:
    explicit DisplayRows(std::string_view text, Direction base = Direction::Auto) : m_text(text), m_base(base) {}
    std::string row(std::size_t begin, std::size_t end);

private:
    std::string_view m_text;
    Direction m_base;
    std::size_t m_from = 1, m_to = 0;  // the paragraph found last: none yet
    Direction m_direction = Direction::Auto;
};

// Code points this thread has handed to the bidi algorithm so far: for
// tests of how much a layout reads.
std::uint64_t bidi_code_points();

// The base direction of a line of its own: that of its first strong
// character (isolated text skipped), else left to right.
Direction line_direction(std::string_view line);

// The direction a text takes on the program's screens: a text of the
// interface language's catalog that language's, any other text (an answer,
// a file name, a value) that of its own first strong character (Auto).
Direction screen_direction(std::string_view text);
// The display form of a text on the program's screens: display_form in its
// screen_direction.
std::string screen_form(std::string_view text);
// Changes when screen_direction may answer otherwise for the same text (the
// interface language changed): forms kept from before are stale then.
std::size_t screen_epoch();

}  // namespace render
