// The Shortcuts, Saving and Appearance tabs of the preferences screen and
// the small helpers they share (segments, option cards).
//
// [SECTION] Pieces the tabs share
// [SECTION] Shortcuts
// [SECTION] Saving
// [SECTION] Appearance

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "gui/shown_text.h"
#include "hotkeys/hotkeys.h"
#include "hotkeys/key_codes.h"
#include "i18n/i18n.h"
#include "ui/look.h"
#include "ui/prefs/prefs.h"
#include "ui/prefs/prefs_widgets_ui.h"

using i18n::tr;

namespace prefs {

// [SECTION] Pieces the tabs share ---------------------------------------------------

namespace {

// The text is placed by its measured size and nothing clips it, so one wider than the box sticks
// out equally on both sides. Callers size their boxes from the same font first.
void centred_in(ImDrawList* dl, ImFont* f, ImVec2 min, ImVec2 max, Rgba colour, const std::string& text) {
    const ImVec2 ts = ui::text_size(f, text);
    ui::draw_text(dl, f, ui::rounded(ImVec2((min.x + max.x - ts.x) * 0.5f, (min.y + max.y - ts.y) * 0.5f)), colour,
                  text);
}

// The light value comes first, as by_look() expects. Hovered option cards, hovered shortcut fields
// and the listening field share this outline.
Rgba accent_outline() { return by_look(0xb08a22, 0xb8912a); }

// Palette colour 16, the field labels.
Rgba field_label_colour() { return ui::palette().strong_icon; }

}  // namespace

// Both pushes are undone before returning, so the caller's font and text colour stay as they were.
// A caller that wants wrapping pushes a wrap position around the call, as shortcuts_tab() does for
// its problem texts.
void label(ui::FontFamily family, float size, Rgba colour, const std::string& text) {
    ImGui::PushFont(ui::font(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(colour));
    ui::text_unformatted(text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// The 6 is the 3-point inset at both ends, and the 28 is the padding around one label: labels 30
// and 40 wide give 6 + 58 + 68 = 132. Font and padding must match those in segments(), because
// appearance_tab() uses this width to right-align the control before it is drawn.
float segments_width(std::span<const std::string> labels) {
    ImFont* f = ui::font(ui::FontFamily::InterSemiBold, 12.5f);
    float w = 6.f;
    for (const auto& l : labels) w += ui::text_size(f, l).x + 28.f;
    return w;
}

// The choice is not stored here: the caller writes the returned index to its own setting, so the
// accent moves on the next frame. A `current` past the last label simply leaves no segment
// highlighted.
std::optional<std::size_t> segments(const char* id, std::span<const std::string> labels, std::size_t current) {
    const ui::Palette& p = ui::palette();
    ImFont* f = ui::font(ui::FontFamily::InterSemiBold, 12.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float w = segments_width(labels);
    dl->AddRectFilled(o, ImVec2(o.x + w, o.y + 36.f), ui::u32(p.field_fill), 9.f);
    dl->AddRect(o, ImVec2(o.x + w, o.y + 36.f), ui::u32(p.border), 9.f, 0, 1.f);
    std::optional<std::size_t> clicked;
    ImGui::PushID(id);
    // Segments keep 3 points from the frame on all sides, so a 36-point control holds segments 30
    // high, from 3 to 33.
    float x = o.x + 3.f;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const float sw = ui::text_size(f, labels[i]).x + 28.f;
        const ImVec2 a(x, o.y + 3.f), b(x + sw, o.y + 33.f);
        // Each segment's hit area is named "##seg"; the index on the ID stack keeps them apart, as
        // `id` does for two controls in one window.
        ImGui::PushID(int(i));
        const auto [hit, hovered] = ui::hit_area("##seg", a, ImVec2(sw, 30.f));
        ImGui::PopID();
        if (hit) clicked = i;
        Rgba text = field_label_colour();
        if (i == current) {
            ui::rounded_rect_shape(dl, a, b, 6.f, p);
            text = p.ink_on_accent;
        } else if (hovered) {
            dl->AddRectFilled(a, b, ui::u32(p.surface), 6.f);
        }
        centred_in(dl, f, a, b, text, labels[i]);
        x += sw;
    }
    ImGui::PopID();
    // The cursor goes back to the origin and one Dummy claims the whole control, so the layout
    // that follows sees a single item of this size, whatever the hit areas did to the cursor.
    ImGui::SetCursorScreenPos(o);
    ImGui::Dummy(ImVec2(w, 36.f));
    return clicked;
}

void option_card(const char* id, const std::string& text, bool& flag, float width) {
    const ui::Palette& p = ui::palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const auto [hit, hovered] = ui::hit_area(id, o, ImVec2(width, 44.f));
    // Flipped before anything is drawn, so the tick and box below show the new value in the same
    // frame.
    if (hit) flag = !flag;
    const ImVec2 e(o.x + width, o.y + 44.f);
    dl->AddRectFilled(o, e, ui::u32(p.field_fill), 10.f);
    dl->AddRect(o, e, ui::u32((hovered ? accent_outline() : p.border)), 10.f, 0, 1.f);
    // The 18-point box is centred in the 44-point card: 13 above, 18 of box, 13 below.
    const ImVec2 box(o.x + 14.f, o.y + 13.f);
    const ImVec2 box_end(box.x + 18.f, box.y + 18.f);
    if (flag) {
        dl->AddRectFilled(box, box_end, ui::u32(by_look(0xc49a2c, 0xd4af37)), 5.f);
        // Offsets inside the 18-point box: the left end, the low corner, then the high right end.
        // The polyline is left open.
        const ImVec2 tick[] = {{box.x + 4.5f, box.y + 9.3f}, {box.x + 7.6f, box.y + 12.4f}, {box.x + 13.6f, box.y + 5.6f}};
        dl->AddPolyline(tick, 3, ui::u32(ui::kInk), 0, 2.f);
    } else {
        dl->AddRect(box, box_end, ui::u32(by_look(0xe2dfd7, 0x262a31)), 5.f, 0, 1.f);
    }
    ImFont* f = ui::font(ui::FontFamily::Inter, 13.f);
    const ImVec2 ts = ui::text_size(f, text);
    ui::draw_text(dl, f, ui::rounded(ImVec2(box_end.x + 10.f, o.y + (44.f - ts.y) * 0.5f)), by_look(0x16171a, 0xeeeef0),
                  text);
    // Claims the card as one item of fixed size, which lets saving_tab() put a second card beside
    // it with SameLine.
    ImGui::SetCursorScreenPos(o);
    ImGui::Dummy(ImVec2(width, 44.f));
}

// [SECTION] Shortcuts -------------------------------------------------------------

namespace {

// The label, badge and key field are centred on this height, and the table is five of these high,
// 270 points. A 34-point key field leaves 10 above and below.
constexpr float kShortcutRow = 54.f;

// Row i's label at `a`, with a badge (and its tooltip) when the row's
// shortcut is row `dup`'s too.
void shortcut_label(ImDrawList* dl, ImVec2 a, std::size_t i, std::optional<std::size_t> dup) {
    // Label and badge are measured in their own fonts, so each is centred on its own height, and
    // the badge starts 8 points after the label's real width in the current language.
    ImFont* label_font = ui::font(ui::FontFamily::Inter, 13.5f);
    ImFont* badge_font = ui::font(ui::FontFamily::InterSemiBold, 11.5f);
    const std::string row_label = tr(kShortcutLabels[i]);
    const ImVec2 ls = ui::text_size(label_font, row_label);
    ui::draw_text(dl, label_font, ui::rounded(ImVec2(a.x + 14.f, a.y + (kShortcutRow - ls.y) * 0.5f)), ui::palette().text,
                  row_label);
    if (!dup) return;
    const std::string badge = tr("prefs.duplicate");
    const ImVec2 bs = ui::text_size(badge_font, badge);
    const ImVec2 bpos(a.x + 14.f + ls.x + 8.f, a.y + (kShortcutRow - bs.y) * 0.5f);
    ui::draw_text(dl, badge_font, ui::rounded(bpos), ui::kErrorColour, badge);
    // The badge is only painted, so an invisible button of the same size is laid over it to give
    // the tooltip something to hover. Its click is ignored.
    ImGui::SetCursorScreenPos(bpos);
    // Two rows that share a shortcut both show a "##badge" in one frame, so the row index must be
    // part of the ID.
    ImGui::PushID(int(i));
    ImGui::InvisibleButton("##badge", bs);
    ImGui::PopID();
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", gui::shown(i18n::tr_screen("prefs.duplicate.hint", {tr(kShortcutLabels[*dup])}).c_str()));
}

// Row i's key field, right-aligned in the row ending at `b`: the shortcut,
// "none" or the listening prompt (saying so after a key it cannot take),
// coloured for listening, a duplicate or the hover. True when it was clicked.
bool shortcut_field(ImDrawList* dl, ImVec2 a, ImVec2 b, std::size_t i, const std::string& text, bool listening,
                    bool refused, bool duplicate) {
    const ui::Palette& p = ui::palette();
    ImFont* field_font = ui::font(ui::FontFamily::Inter, 12.5f);
    std::string shown;
    // Listening comes first, so the old shortcut is hidden while a new key is awaited. A text of
    // blanks only counts as no shortcut.
    if (listening) shown = tr(refused ? "prefs.key.refused" : "prefs.key.listening");
    else if (hotkeys::detail::trim(text).empty()) shown = tr("prefs.key.none");
    else shown = hotkeys::display_text(hotkeys::split(text), false);
    // A text 150 wide gives 174 and is raised to 190; one 200 wide gives 224. The right edge stays
    // 14 points inside the row, so a wider field grows to the left.
    const float fw = std::max(ui::text_size(field_font, shown).x + 24.f, 190.f);
    const ImVec2 fa(b.x - 14.f - fw, a.y + (kShortcutRow - 34.f) * 0.5f), fb(b.x - 14.f, fa.y + 34.f);
    ImGui::PushID(int(i));
    const auto [hit, hovered] = ui::hit_area("##key", fa, ImVec2(fw, 34.f));
    ImGui::PopID();
    Rgba fill = by_look(0xffffff, 0x17191e), outline = by_look(0xe2dfd7, 0x262a31),
             colour = by_look(0x16171a, 0xeeeef0);
    const char* hint = "prefs.key.hint";
    // The order sets the priority: a listening row is not shown as a duplicate, and a duplicate
    // does not change on hover. A refused key alters only the text colour and keeps the listening
    // fill and outline.
    if (listening) {
        fill = p.accent_wash, outline = accent_outline(), colour = by_look(0x8a6a0f, 0xe2c15a);
        hint = "prefs.key.hint_listening";
        if (refused) colour = ui::kErrorColour;
    } else if (duplicate) {
        outline = colour = ui::kErrorColour;
        hint = "prefs.key.hint_duplicate";
    } else if (hovered) {
        fill = by_look(0xf1efe9, 0x23262d), outline = accent_outline();
    }
    dl->AddRectFilled(fa, fb, ui::u32(fill), 8.f);
    dl->AddRect(fa, fb, ui::u32(outline), 8.f, 0, 1.f);
    centred_in(dl, field_font, fa, fb, colour, shown);
    if (hovered) ImGui::SetTooltip("%s", gui::shown(tr(hint).c_str()));
    return hit;
}

}  // namespace

// Nothing here writes a shortcut: the tab reads the edited texts, and a click changes only
// `capturing` and `key_refused`.
void shortcuts_tab(PrefsState& state) {
    const ui::Palette& p = ui::palette();
    ui::section_header(tr("prefs.hotkeys.title").c_str(), tr("prefs.hotkeys.hint").c_str());
    std::array<std::string, 5> texts;
    // One index ties a row together: kShortcutFields, kShortcutLabels, the texts and the
    // duplicates must all keep the same order.
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = state.edited.*kShortcutFields[i];
    // A filled entry holds the index of the other row with the same shortcut, which the badge's
    // tooltip uses to name it.
    const auto dup = hotkeys::find_duplicates(texts);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    // At least 1, so a very narrow window cannot give the table a zero or negative width.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    const ImVec2 e(o.x + width, o.y + kShortcutRow * 5.f);
    dl->AddRectFilled(o, e, ui::u32(p.surface), 12.f);
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < 5; ++i) {
        const ImVec2 a(o.x, o.y + kShortcutRow * float(i)), b(e.x, a.y + kShortcutRow);
        ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
        // Only the first and last rows are rounded, to follow the table's own 12-point corners;
        // the rows between meet edge to edge.
        if (i == 0) corners = ImDrawFlags_RoundCornersTop;
        if (i == 4) corners = ImDrawFlags_RoundCornersBottom;
        dl->AddRectFilled(a, b, ui::u32(p.field_fill), corners == ImDrawFlags_RoundCornersNone ? 0.f : 12.f, corners);
        if (i < 4) dl->AddLine(ImVec2(a.x, b.y - 0.5f), ImVec2(b.x, b.y - 0.5f), ui::u32(p.border), 1.f);
        shortcut_label(dl, a, i, dup[i]);
        // An index above 4 counts as the last row. The click test at the end clamps the same way,
        // so both agree on which row is listening.
        const bool listening = state.capturing && std::min<std::size_t>(*state.capturing, 4) == i;
        if (shortcut_field(dl, a, b, i, texts[i], listening, listening && state.key_refused, dup[i].has_value()))
            clicked = i;
    }
    // Drawn after the rows, whose fills would otherwise cover the border.
    dl->AddRect(o, e, ui::u32(p.border), 12.f, 0, 1.f);
    ImGui::SetCursorScreenPos(o);
    ImGui::Dummy(ImVec2(width, kShortcutRow * 5.f));
    // The home window only counts the shortcuts that did not register; here
    // the user reads which ones and why.
    if (!state.shortcut_problems.empty()) {
        ImGui::Dummy(ImVec2(0.f, 10.f));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        for (const std::string& problem : state.shortcut_problems)
            label(ui::FontFamily::Inter, 12.5f, ui::kErrorColour, problem);
        ImGui::PopTextWrapPos();
    }
    // Handled after the loop, so all rows of one frame are drawn from the same state. With row 2
    // listening, a click on row 2 stops it and a click on row 4 moves the listening there; either
    // way an earlier refusal is forgotten.
    if (clicked) {
        state.key_refused = false;
        if (state.capturing && std::min<std::size_t>(*state.capturing, 4) == *clicked) state.capturing.reset();
        else state.capturing = std::uint8_t(*clicked);
    }
}

// [SECTION] Saving ---------------------------------------------------------------

void saving_tab(PrefsState& state) {
    // A reference, so the controls below change the edited settings at once.
    Settings& s = state.edited;
    ui::section_header(tr("prefs.saving.title").c_str(), tr("prefs.saving.hint").c_str());
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12.f, 0.f));

    label(ui::FontFamily::Inter, 12.5f, field_label_colour(), tr("prefs.folder"));
    ImGui::Dummy(ImVec2(0.f, 2.f));
    {
        // The 116 points kept free hold the 12-point gap and the Browse button: 500 available
        // leaves a field of 384. The field does not shrink below 120.
        const float avail = ImGui::GetContentRegionAvail().x;
        // The field edits a copy, and the path is assigned only when text_field() answers true, so
        // an untouched path is not converted to text and back each frame.
        std::string folder = s.output_dir.string();
        if (ui::text_field("##folder", folder, false, std::max(avail - 116.f, 120.f))) s.output_dir = folder;
        ImGui::SameLine(0.f, 12.f);
        // While a folder job is pending the button is disabled and its click ignored, so a second
        // one cannot be started from here.
        const bool busy = state.folder_job.has_value();
        if (busy) ImGui::BeginDisabled();
        if (ui::pill_button(tr("prefs.browse").c_str(), ui::PillLook::Quiet, 38.f, 14.f).clicked && !busy) state.browse_clicked();
        if (busy) ImGui::EndDisabled();
    }

    ImGui::Dummy(ImVec2(0.f, 12.f));
    // The enum's value picks the current segment and the clicked index goes through this table, so
    // the enum, this table and the labels must share one order.
    static constexpr OutputFormat kFormats[] = {OutputFormat::Png, OutputFormat::Jpg, OutputFormat::Bmp,
                                                OutputFormat::Gif, OutputFormat::Tiff};
    static const std::array<std::string, 5> kFormatLabels{"PNG", "JPG", "BMP", "GIF", "TIFF"};
    // The group turns title and control into one item, so SameLine sets the file name's group
    // beside both of them.
    ImGui::BeginGroup();
    label(ui::FontFamily::Inter, 12.5f, field_label_colour(), tr("prefs.format"));
    ImGui::Dummy(ImVec2(0.f, 2.f));
    if (auto c = segments("##format", kFormatLabels, std::size_t(s.format))) s.format = kFormats[*c];
    ImGui::EndGroup();
    ImGui::SameLine(0.f, 12.f);
    ImGui::BeginGroup();
    label(ui::FontFamily::Inter, 12.5f, field_label_colour(), tr("prefs.file_name"));
    ImGui::Dummy(ImVec2(0.f, 2.f));
    ui::text_field("##file_name", s.filename_pattern, false, std::max(ImGui::GetContentRegionAvail().x, 160.f));
    ImGui::EndGroup();

    ImGui::Dummy(ImVec2(0.f, 6.f));
    const Rgba weak = ui::palette().weak_text;
    // Built again each frame from the current time and the state, so the example follows the
    // pattern as it is typed.
    label(ui::FontFamily::Inter, 11.5f, weak, i18n::tr_screen("prefs.example", {state.example_name(LocalDateTime::now())}));
    ui::wrapped_text(i18n::tr_screen("prefs.variables", {"${capturetime:d\"yyyy-MM-dd HH_mm_ss\"}, ${title}, ${YYYY}, "
                                                       "${MM}, ${DD}, ${hh}, ${mm}, ${ss}, ${NUM}, ${user}, ${hostname}"}),
                     weak, ui::font(ui::FontFamily::Inter, 11.5f));

    ImGui::Dummy(ImVec2(0.f, 12.f));
    // Two columns with a gap of 10, rounded down so that both fit: 511 available gives 250 each.
    const float col = std::floor((ImGui::GetContentRegionAvail().x - 10.f) / 2.f);
    struct Option {
        const char* key;
        bool* flag;
    };
    // The pointers lead straight into the state and the list is rebuilt each frame. Autostart is
    // the one option kept outside the edited settings.
    const Option options[] = {{"prefs.copy_to_clipboard", &s.copy_to_clipboard},
                              {"prefs.open_viewer", &s.open_viewer_after},
                              {"prefs.capture_mouse", &s.capture_mouse},
                              {"prefs.autostart", &state.launch_at_login},
                              {"prefs.start_hidden", &s.start_hidden}};
    for (std::size_t i = 0; i < std::size(options); ++i) {
        // Odd cards sit beside the one before, even ones start a new row 10 points lower; the
        // fifth therefore stands alone at the left.
        if (i % 2 == 1) ImGui::SameLine(0.f, 10.f);
        else if (i > 0) ImGui::Dummy(ImVec2(0.f, 10.f));
        ImGui::PushID(int(i));
        option_card("##option", tr(options[i].key), *options[i].flag, col);
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
}

// [SECTION] Appearance ------------------------------------------------------------

namespace {

// A title at the left, centred on a control `control_height` high that
// sits at the right end, `control_width` wide.
void row_title(const std::string& title, float control_width, float control_height) {
    // Call this right before the control: it leaves the cursor at the control's top left corner.
    // With 600 available and a control 220 wide, that is 380 from the start, back at the row's
    // original height.
    const ImVec2 start = ImGui::GetCursorPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    ImFont* f = ui::font(ui::FontFamily::SpaceGrotesk, 16.f);
    // A font size of 16 beside a control of 36 moves the title down by 10; a control lower than
    // the text moves it by nothing.
    ImGui::SetCursorPosY(start.y + std::round(std::max(control_height - f->FontSize, 0.f) * 0.5f));
    label(ui::FontFamily::SpaceGrotesk, 16.f, ui::palette().text, title);
    ImGui::SetCursorPos(ImVec2(start.x + std::max(avail - control_width, 0.f), start.y));
}

}  // namespace

// A theme click is stored and also put in `slot` as a preview action, while a language choice is
// only stored in the edited settings.
void appearance_tab(PrefsState& state, PrefsAction& slot) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.f, 0.f));
    // The index is cast to and from Theme, so this order must match the enum's.
    const std::array<std::string, 3> themes{tr("theme.dark"), tr("theme.light"), tr("theme.system")};
    row_title(tr("prefs.theme"), segments_width(themes), 36.f);
    if (auto c = segments("##theme", themes, std::size_t(state.edited.theme))) {
        state.edited.theme = static_cast<Theme>(*c);
        slot = PrefsAction::preview(state.edited.theme);
    }
    ImGui::Dummy(ImVec2(0.f, 18.f));

    constexpr float kComboWidth = 220.f;
    row_title(tr("prefs.language"), kComboWidth, ImGui::GetFrameHeight());
    ImGui::PopStyleVar();  // the open list keeps the toolkit's spacing
    const std::size_t current = i18n::language_index(state.edited.language);
    ImGui::SetNextItemWidth(kComboWidth);
    ImGui::PushFont(ui::font(ui::FontFamily::Inter, 13.f));
    const std::string shown(i18n::LANGUAGES[current].native_name);
    // EndCombo may be called only when BeginCombo returned true, so the list and its end both stay
    // inside this branch.
    if (ImGui::BeginCombo("##prefs_language", gui::shown(shown.c_str()), ImGuiComboFlags_HeightLargest)) {
        for (std::size_t i = 0; i < i18n::LANGUAGE_COUNT; ++i) {
            const std::string name(i18n::LANGUAGES[i].native_name);
            ImGui::PushID(int(i));
            // The language's code is stored, not the native name shown in the list;
            // language_index() turns the code back into a position on the next frame.
            if (ImGui::Selectable(gui::shown_label(name.c_str()), i == current)) state.edited.language = std::string(i18n::LANGUAGES[i].code);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::PopFont();
}

}  // namespace prefs
