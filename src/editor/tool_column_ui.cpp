// The tool column: twelve buttons (44 points, smaller in a short window)
// with painted icons and their key letters; a click chooses the tool at
// once, so the buttons drawn after it in the same pass already show the
// choice.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/panels.h"
#include "gui/shown_text.h"
#include "i18n/i18n.h"
#include "ui/look.h"

namespace editor {

namespace {

constexpr float kButton = 44.f, kIcon = 19.f, kStroke = 1.8f;  // the full-size button's

// Points of the icon box by fractions of its side.
struct IconBox {
    ImVec2 min;
    float side;
    ImVec2 at(float fx, float fy) const { return ImVec2(min.x + fx * side, min.y + fy * side); }
};

// The bold family is baked at 13.5 only and drawn scaled: baking it at 20
// for one letter would add 128 rows of 1024 pixels to the atlas.
void letter(ImDrawList* dl, const IconBox& b, const char* text, float size, ImU32 col) {
    ImFont* f = ui::font(ui::FontFamily::Bold, size);
    // The text is converted before it is measured, so the size used for centring is that of the
    // string drawn.
    text = gui::shown(text);
    const ImVec2 ts = f->CalcTextSizeA(size, FLT_MAX, 0.f, text);
    dl->AddText(f, size, ImVec2(std::round(b.min.x + (b.side - ts.x) * 0.5f), std::round(b.min.y + (b.side - ts.y) * 0.5f)),
                col, text);
}

void paint_tool_icon(ImDrawList* dl, Tool tool, const IconBox& b, Rgba colour) {
    const ImU32 col = ui::u32(colour);
    auto stroke = [&](std::initializer_list<ImVec2> fractions, bool closed) {
        // A list passed to stroke must not exceed these 24 points, as the loop does not count
        // against the array; the longest here is the pointer's seven.
        std::array<ImVec2, 24> pts;
        int n = 0;
        for (ImVec2 f : fractions) pts[std::size_t(n++)] = b.at(f.x, f.y);
        // The line width is the same at every icon size; only the points scale with the box.
        dl->AddPolyline(pts.data(), n, col, closed ? ImDrawFlags_Closed : ImDrawFlags_None, kStroke);
    };
    switch (tool) {
        case Tool::Select:
            stroke({{0.25f, 0.05f}, {0.25f, 0.85f}, {0.45f, 0.65f}, {0.60f, 0.98f}, {0.72f, 0.92f}, {0.58f, 0.60f},
                    {0.85f, 0.60f}},
                   true);
            break;
        case Tool::Rect: dl->AddRect(b.at(0.08f, 0.20f), b.at(0.92f, 0.80f), col, 1.f, 0, kStroke); break;
        case Tool::Ellipse: {
            std::array<ImVec2, 32> pts;
            const ImVec2 c = b.at(0.5f, 0.5f);
            for (std::size_t i = 0; i < pts.size(); ++i) {
                // Dividing by the number of points leaves the last one a step short of the first,
                // and the closed flag draws that last side.
                const float a = 2.f * 3.14159265f * float(i) / float(pts.size());
                // The radii are 0.45 and 0.32 of the side, so a 19-point icon holds an ellipse
                // about 17 wide and 12 high.
                pts[i] = ImVec2(c.x + 0.45f * b.side * std::cos(a), c.y + 0.32f * b.side * std::sin(a));
            }
            dl->AddPolyline(pts.data(), int(pts.size()), col, ImDrawFlags_Closed, kStroke);
            break;
        }
        case Tool::Line: dl->AddLine(b.at(0.1f, 0.9f), b.at(0.9f, 0.1f), col, kStroke); break;
        case Tool::Arrow:
            // The shaft ends inside the head, where the filled triangle covers its blunt end.
            dl->AddLine(b.at(0.1f, 0.9f), b.at(0.78f, 0.22f), col, kStroke);
            dl->AddTriangleFilled(b.at(0.92f, 0.08f), b.at(0.55f, 0.20f), b.at(0.80f, 0.45f), col);
            break;
        case Tool::Freehand: {
            std::array<ImVec2, 21> pts;
            for (std::size_t i = 0; i < pts.size(); ++i) {
                // 21 points make 20 steps, so t reaches both 0 and 1.
                const float t = float(i) / 20.f;
                // The sine runs through 9 radians, nearly one and a half waves, while its height
                // falls from 0.25 to 0.175 of the side.
                pts[i] = b.at(0.08f + 0.84f * t, 0.5f - 0.25f * std::sin(9.f * t) * (1.f - 0.3f * t));
            }
            dl->AddPolyline(pts.data(), int(pts.size()), col, ImDrawFlags_None, kStroke);
            break;
        }
        case Tool::Text: letter(dl, b, "T", 1.05f * b.side, col); break;
        case Tool::Bubble:
            dl->AddRect(b.at(0.05f, 0.10f), b.at(0.95f, 0.68f), col, 5.f, 0, kStroke);
            // The tail begins and ends on the lower edge of the bubble at 0.68 and is left open,
            // since that edge already closes it.
            stroke({{0.30f, 0.68f}, {0.22f, 0.95f}, {0.50f, 0.68f}}, false);
            break;
        case Tool::Counter:
            // The disc and its digit have fixed colours, so this icon looks the same whether the
            // tool is chosen or not; only the button behind it and the key letter change.
            dl->AddCircleFilled(b.at(0.5f, 0.5f), 0.46f * b.side, IM_COL32(139, 0, 0, 255));
            letter(dl, b, "1", 0.75f * b.side, IM_COL32(255, 255, 255, 255));
            break;
        case Tool::Highlight: {
            // The stripe goes first so that the pen shape lies over it.
            dl->AddRectFilled(b.at(0.f, 0.55f), b.at(1.f, 0.85f), IM_COL32(255, 230, 0, 255), 2.f);
            // The corners run in order around the shape, as a convex fill needs.
            const ImVec2 quad[4] = {b.at(0.45f, 0.60f), b.at(0.85f, 0.05f), b.at(1.0f, 0.18f), b.at(0.62f, 0.68f)};
            dl->AddConvexPolyFilled(quad, 4, col);
            break;
        }
        case Tool::Obfuscate: {
            // Sixteen squares of a quarter side each; the parity of column plus row alternates the
            // icon's colour with grey.
            const float q = b.side / 4.f;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    const ImVec2 p(b.min.x + float(x) * q, b.min.y + float(y) * q);
                    dl->AddRectFilled(p, ImVec2(p.x + q, p.y + q), (x + y) % 2 == 0 ? col : IM_COL32(190, 190, 190, 255));
                }
            break;
        }
        case Tool::Crop:
            // Two open corners, one turned against the other, cross to form the crop frame.
            stroke({{0.25f, 0.f}, {0.25f, 0.75f}, {1.f, 0.75f}}, false);
            stroke({{0.f, 0.25f}, {0.75f, 0.25f}, {0.75f, 1.f}}, false);
            break;
    }
}

}  // namespace

void tool_palette(const ui::Palette& pal, Editor& ed, EditorView& view) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* kf = ui::font(ui::FontFamily::InterSemiBold, 8.5f);
    const float ks = kf->FontSize * kf->Scale;
    // The rows for the column's height; the icon and its place shrink with
    // the button, the key letter keeps its size.
    const ToolRows rows = tool_rows(ImGui::GetContentRegionAvail().y);
    // Everything scaled follows from k, which is 1 at 44 points. A 33-point button gives k = 0.75:
    // a radius of 7.5, an icon of 14 after rounding, and a lift of 2 instead of 3.
    const float k = rows.button / kButton, radius = 10.f * k;
    // A column narrower than the button gives no negative indent; the button then starts at the
    // left edge.
    const float indent = std::max(std::floor((ImGui::GetContentRegionAvail().x - rows.button) * 0.5f), 0.f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.f, rows.gap));
    for (std::size_t i = 0; i < kToolCount; ++i) {
        // The index is cast straight to the tool, so the values of Tool have to run from 0 without
        // gaps, and their order is the order of the column.
        const Tool tool = Tool(i);
        // Every button has the same label, so the pushed index is what tells them apart.
        ImGui::PushID(int(i));
        // The cursor returns to the left edge after each button, so the indent is added anew for
        // every row.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
        const bool clicked = ImGui::InvisibleButton("##tool", ImVec2(rows.button, rows.button));
        ImGui::PopID();
        const bool hovered = ImGui::IsItemHovered();
        // The rectangle belongs to the last item submitted, so it is read before anything else can
        // add one.
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        Rgba icon = pal.strong_icon;
        // The chosen look takes precedence over the hover fill, and its accent colour also reaches
        // the icon and the key letter.
        if (view.tool == tool) {
            dl->AddRectFilled(min, max, ui::u32(pal.accent_wash), radius);
            dl->AddRect(min, max, ui::u32(pal.accent_border), radius, 0, 1.f);
            icon = pal.accent_text;
        } else if (hovered) {
            dl->AddRectFilled(min, max, ui::u32(pal.hover_fill), radius);
        }
        // The icon sits a little above the middle to leave room for the key letter in the lower
        // right corner.
        const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f - std::round(3.f * k));
        const float side = std::round(kIcon * k);
        paint_tool_icon(dl, tool, IconBox{ImVec2(std::round(c.x - side * 0.5f), std::round(c.y - side * 0.5f)), side}, icon);

        const std::string key_text = tool_key_text(tool);
        const char* key = gui::shown(key_text.c_str());
        const ImVec2 ts = kf->CalcTextSizeA(ks, FLT_MAX, 0.f, key);
        dl->AddText(kf, ks, ImVec2(std::round(max.x - 4.f - ts.x), std::round(max.y - 2.f - ts.y)),
                    ui::u32(ui::fade(icon, 179)), key);
        if (hovered) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ui::hover_text(tool_tooltip(tool).c_str());
        }
        // This button is already painted by now, so its own chosen look appears only in the next
        // pass.
        if (clicked) choose_tool(ed, view, tool);
    }
    ImGui::PopStyleVar();
}

void tool_palette_panel(const ui::Palette& pal, Editor& ed, EditorView& view) {
    // Only a column too short for the smallest buttons scrolls; its thin bar
    // fits beside them.
    const bool scrolls = tool_rows(ImGui::GetContentRegionAvail().y).scrolls;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.f, 0.f));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6.f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    const bool open = ImGui::BeginChild("##tool-column", ImVec2(0.f, 0.f), false,
                                        scrolls ? ImGuiWindowFlags_None : ImGuiWindowFlags_NoScrollbar);
    // The child takes these styles as it begins; popping them here keeps them from windows opened
    // inside it, such as a tooltip.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    if (open) tool_palette(pal, ed, view);
    // A child window has to be ended whatever BeginChild returned, so this stands outside the
    // condition.
    ImGui::EndChild();
}

}  // namespace editor
