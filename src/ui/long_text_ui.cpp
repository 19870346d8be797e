// Long outside text laid out once into pieces and drawn piece by piece.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "core/text.h"
#include "gui/text_ladder.h"
#include "render/display_form.h"
#include "ui/long_text.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace ui {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void lay_out_long_text(std::string_view logical, const ImFont& font, float size, float wrap_width,
                       LongTextLayout& out) {
    out.pieces.clear();
    out.width = out.height = 0;
    out.shown.clear();
    out.right_to_left.clear();
    // Right-to-left text: wrapped once as the toolkit would, then each row
    // in display order; the pieces take whole rows and wrap no further.
    out.wrap_width = wrap_width;
    if (render::has_rtl(logical)) out.shown = display_rows(font, size, wrap_width, logical, &out.right_to_left);
    const std::string_view t = out.shown.empty() ? logical : std::string_view(out.shown);
    if (!out.shown.empty()) wrap_width = FLT_MAX;
    const float scale = font.FontSize > 0 ? size / font.FontSize : 1.f;
    const char* const base = t.data();
    std::size_t piece = 0;  // where the piece being filled begins
    std::uint32_t rows = 0;  // of `shown` before the piece
    const auto close = [&](std::size_t end) {
        if (end <= piece) return;
        const ImVec2 s = font.CalcTextSizeA(size, FLT_MAX, wrap_width, base + piece, base + end);
        out.pieces.push_back({std::uint32_t(piece), std::uint32_t(end), out.height, s.y, rows});
        if (!out.shown.empty()) rows += std::uint32_t(std::count(base + piece, base + end, '\n'));
        out.height += s.y;
        out.width = std::max(out.width, s.x);
        piece = end;
    };
    std::size_t at = 0;
    while (at < t.size()) {
        // The logical line [at, next) with its line break. A piece cut after
        // a line break starts its next line as the whole text would.
        const std::size_t nl = t.find('\n', at);
        const std::size_t stop = nl == std::string_view::npos ? t.size() : nl;
        const std::size_t next = nl == std::string_view::npos ? t.size() : nl + 1;
        if (next - piece <= kLongTextPieceBytes) {
            at = next;
            continue;
        }
        close(at);
        if (next - at <= kLongTextPieceBytes) {
            at = next;
            continue;
        }
        // A line longer than a piece: cut where its wrapped rows begin, found
        // as the toolkit finds them (a row that takes nothing takes one
        // character; the blanks after a row, and a line break right behind
        // them, go with it).
        std::size_t row = at;
        while (row < next) {
            std::size_t end = std::size_t(font.CalcWordWrapPositionA(scale, base + row, base + stop, wrap_width) - base);
            if (end <= row) end = row + text::decode(t.substr(row)).length;
            std::size_t following = end;
            if (end < stop) {
                while (following < stop && blank(t[following])) ++following;
                if (following == stop) following = next;
            } else {
                following = next;
            }
            if (following - piece > kLongTextPieceBytes) {
                close(row);
                // A row longer than a piece (characters without width): cut
                // by bytes; only such a row breaks where the whole would not.
                while (following - piece > kLongTextPieceBytes)
                    close(std::max(text::boundary_at_or_before(t, piece + kLongTextPieceBytes), piece + 1));
            }
            row = following;
        }
        at = next;
    }
    close(t.size());
    out.text.assign(logical);
    out.font = &font;
    out.glyphs = font.Glyphs.Size;
    out.size = size;
}

void long_wrapped_text(std::string_view text, float points, LongTextLayout& layout, std::optional<Rgba> colour) {
    const bool same_text = layout.text == text;
    // Its characters are noted once laid out: those of its display rows.
    push_any_script_font({}, points);
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, vec4(*colour));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float wrap = ImGui::CalcWrapWidthForPos(pos, 0.0f);
    const ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    if (!same_text || layout.font != font || layout.glyphs != font->Glyphs.Size || layout.size != size ||
        layout.wrap_width != wrap) {
        lay_out_long_text(text, *font, size, wrap, layout);
        gui::canvas_font(gui::CanvasFamily::Proportional, points, layout.shown.empty() ? text : std::string_view(layout.shown));
    }
    // One item for the whole text, as the toolkit's own wrapped text is;
    // as wide as the view when a row starts at its right edge.
    const bool any_rtl = std::find(layout.right_to_left.begin(), layout.right_to_left.end(), true) != layout.right_to_left.end();
    ImGui::Dummy(ImVec2(any_rtl ? std::max(layout.width, wrap) : layout.width, layout.height));
    if (ImGui::IsItemVisible()) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float top = dl->GetClipRectMin().y, bottom = dl->GetClipRectMax().y;
        const ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
        const std::string_view drawn = layout.shown.empty() ? text : std::string_view(layout.shown);
        const float piece_wrap = layout.shown.empty() ? wrap : 0.f;  // display rows are broken already
        for (const LongTextLayout::Piece& p : layout.pieces) {
            const float y = pos.y + p.top;
            if (y + p.height < top) continue;
            if (y > bottom) break;
            if (!any_rtl) {
                dl->AddText(font, size, ImVec2(pos.x, y), col, drawn.data() + p.begin, drawn.data() + p.end, piece_wrap);
                continue;
            }
            // Row by row, a right-to-left one against the right edge.
            std::uint32_t r = p.first_row;
            float row_y = y;
            for (const char *s = drawn.data() + p.begin, *e = drawn.data() + p.end; s < e; ++r, row_y += size) {
                const char* nl = static_cast<const char*>(std::memchr(s, '\n', std::size_t(e - s)));
                const char* row_end = nl ? nl : e;
                float x = pos.x;
                if (r < layout.right_to_left.size() && layout.right_to_left[r])
                    x += std::max(wrap - font->CalcTextSizeA(size, FLT_MAX, 0.f, s, row_end).x, 0.f);
                dl->AddText(font, size, ImVec2(x, row_y), col, s, row_end);
                if (!nl) break;
                s = nl + 1;
            }
        }
    }
    if (colour) ImGui::PopStyleColor();
    pop_any_script_font();
}

}  // namespace ui
