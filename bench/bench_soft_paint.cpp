// The software painter on a 3840×2160 cover-like frame (the frozen picture,
// the veil, a selection with handles and labels, a toolbar of path icons,
// the crosshair and a 200×200 magnifier): a full paint, then frames where
// only the pointer moves, as on a cover. No window: the target is memory of
// a window surface's layout. Prints medians in milliseconds.
#include <imgui.h>
#include <imgui_freetype.h>

#include <cstdint>
#include <ctime>
#include <cstdio>
#include <vector>

#include "bench_timing.h"
#include "gui/soft_paint.h"
#include "resources/resources.h"

namespace {

using gui::detail::SoftPainter;
using gui::detail::SoftTarget;
using gui::detail::SoftTexture;

constexpr int kW = 3840, kH = 2160;
// Both ids are nonzero and differ, so the lookup in main can tell the two textures apart; any
// other id gets nullptr there.
constexpr std::uintptr_t kFont = 1, kPicture = 2;

// Does nothing when called. It is a marker: draw_cover puts it in the draw list ahead of the
// picture, and main gives the same function to the SoftPainter, so both sides hold one address.
void blend_off(const ImDrawList*, const ImDrawCmd*) {}

ImTextureID id(std::uintptr_t n) { return reinterpret_cast<ImTextureID>(n); }

// Draws back to front, so the order of the calls is the stacking. Only the cursor varies between
// frames: the crosshair, the magnifier and its label move with it, while everything else keeps the
// same coordinates and colours.
void draw_cover(ImDrawList* dl, ImFont* font, ImVec2 cursor) {
    const ImVec2 size(kW, kH), s0(1100, 640), s1(2700, 1500);
    // The two callbacks enclose the picture alone; the reset must come before the veil, whose
    // translucent colours need blending.
    dl->AddCallback(blend_off, nullptr);
    dl->AddImage(id(kPicture), ImVec2(0, 0), size);
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    const ImU32 veil = IM_COL32(5, 5, 7, 148), gold = IM_COL32(250, 200, 60, 255);
    // Four bands leave the selection clear and never overlap, which would darken the veil twice:
    // the top and bottom ones run the full width, the side ones only from y 640 to 1500.
    dl->AddRectFilled(ImVec2(0, 0), ImVec2(size.x, s0.y), veil);
    dl->AddRectFilled(ImVec2(0, s1.y), size, veil);
    dl->AddRectFilled(ImVec2(0, s0.y), ImVec2(s0.x, s1.y), veil);
    dl->AddRectFilled(ImVec2(s1.x, s0.y), ImVec2(size.x, s1.y), veil);
    dl->AddRect(ImVec2(s0.x + 0.5f, s0.y + 0.5f), ImVec2(s1.x - 0.5f, s1.y - 0.5f), gold);
    // Nine squares of 9 pixels: the corners, the middles of the edges and the centre at (1900,
    // 1070).
    for (float hx : {s0.x, (s0.x + s1.x) / 2, s1.x})
        for (float hy : {s0.y, (s0.y + s1.y) / 2, s1.y})
            dl->AddRectFilled(ImVec2(hx - 4.5f, hy - 4.5f), ImVec2(hx + 4.5f, hy + 4.5f), gold);
    dl->AddRectFilled(ImVec2(s0.x, s0.y - 34), ImVec2(s0.x + 230, s0.y - 6), IM_COL32(12, 13, 16, 224), 7.f);
    dl->AddText(font, 15.f, ImVec2(s0.x + 10, s0.y - 29), IM_COL32_WHITE, "1600 x 860   at 1100, 640");
    // The toolbar under the selection: a rounded box of icons drawn as paths.
    const ImVec2 t0(s1.x - 620, s1.y + 14), t1(s1.x, s1.y + 66);
    dl->AddRectFilled(ImVec2(t0.x, t0.y + 12), ImVec2(t1.x, t1.y + 12), IM_COL32(0, 0, 0, 40), 14.f);
    dl->AddRectFilled(t0, t1, IM_COL32(13, 14, 17, 235), 12.f);
    // Icons are 24 wide and 50 apart: the first starts at x 2096 and the twelfth ends at 2670,
    // inside the box that ends at 2700.
    for (int i = 0; i < 12; ++i) {
        const float x = t0.x + 16 + i * 50.f, y = t0.y + 14;
        dl->AddLine(ImVec2(x + 6, y + 6), ImVec2(x + 18, y + 18), IM_COL32(230, 230, 230, 255), 1.8f);
        dl->AddLine(ImVec2(x + 18, y + 6), ImVec2(x + 6, y + 18), IM_COL32(230, 230, 230, 255), 1.8f);
        const ImVec2 pts[5] = {ImVec2(x, y), ImVec2(x + 24, y), ImVec2(x + 24, y + 24), ImVec2(x + 8, y + 24), ImVec2(x, y + 16)};
        dl->AddPolyline(pts, 5, IM_COL32(230, 230, 230, 255), ImDrawFlags_Closed, 1.6f);
    }
    dl->AddRectFilled(ImVec2(1700, 30), ImVec2(2140, 64), IM_COL32(12, 13, 16, 224), 17.f);
    dl->AddText(font, 15.f, ImVec2(1720, 38), IM_COL32(235, 230, 220, 255), "Region   Window   Screen   Delay 3 s");
    // Crosshair across the window, and the magnifier beside the pointer.
    const ImVec2 c = cursor;
    dl->AddLine(ImVec2(c.x, 0), ImVec2(c.x, size.y), IM_COL32(250, 200, 60, 200), 1.f);
    dl->AddLine(ImVec2(0, c.y), ImVec2(size.x, c.y), IM_COL32(250, 200, 60, 200), 1.f);
    const ImVec2 m0(c.x + 30, c.y + 30), m1(c.x + 230, c.y + 230);
    // Magnifies ten times: 20 × 20 picture pixels fill 200 × 200. At (1944, 1012) the source is x
    // 1934 to 1954, y 1002 to 1022. Dividing by the window's size works because the picture is
    // just as large.
    dl->AddImage(id(kPicture), m0, m1, ImVec2((c.x - 10) / size.x, (c.y - 10) / size.y), ImVec2((c.x + 10) / size.x, (c.y + 10) / size.y));
    for (int i = 1; i < 20; ++i) {
        dl->AddLine(ImVec2(m0.x + i * 10.f, m0.y), ImVec2(m0.x + i * 10.f, m1.y), IM_COL32(0, 0, 0, 46), 1.f);
        dl->AddLine(ImVec2(m0.x, m0.y + i * 10.f), ImVec2(m1.x, m0.y + i * 10.f), IM_COL32(0, 0, 0, 46), 1.f);
    }
    const ImVec2 mc((m0.x + m1.x) / 2, (m0.y + m1.y) / 2);
    // The radii differ by 1.5 and the widths are 2 and 1, so the black ring begins where the gold
    // one ends.
    dl->AddCircle(mc, 99.f, gold, 72, 2.f);
    dl->AddCircle(mc, 100.5f, IM_COL32(0, 0, 0, 255), 72, 1.f);
    dl->AddRectFilled(ImVec2(m0.x, m1.y + 8), ImVec2(m0.x + 200, m1.y + 36), IM_COL32(12, 13, 16, 224), 7.f);
    dl->AddText(font, 15.f, ImVec2(m0.x + 10, m1.y + 13), IM_COL32_WHITE, "#3A7FC2   1944, 1012");
}

}  // namespace

int main() {
    ImFontAtlas atlas;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    const auto inter = resources::find("Inter-Regular.otf");
    ImFontConfig cfg;
    // The bytes belong to the resources; with the default the atlas would free them itself.
    cfg.FontDataOwnedByAtlas = false;
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(inter.data()), int(inter.size()), 15.f, &cfg);
    atlas.Build();
    unsigned char* apx = nullptr;
    int aw = 0, ah = 0;
    atlas.GetTexDataAsAlpha8(&apx, &aw, &ah);
    // Text and plain shapes carry this id in their draw commands, which is how the lookup finds
    // the atlas.
    atlas.SetTexID(id(kFont));
    ImGuiContext* ctx = ImGui::CreateContext(&atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // There is no platform backend to fill these in, and NewFrame needs a display size and a
    // positive time step.
    io.DisplaySize = ImVec2(kW, kH);
    io.DeltaTime = 1.f / 60.f;

    std::vector<std::uint8_t> picture(std::size_t(kW) * kH * 4);
    // i counts bytes, so the first channel steps every 4 pixels, the second every 1024 and the
    // third every 32, each wrapping at 256; alpha stays opaque.
    for (std::size_t i = 0; i < picture.size(); i += 4)
        picture[i] = std::uint8_t(i >> 4), picture[i + 1] = std::uint8_t(i >> 12), picture[i + 2] = std::uint8_t(i >> 7), picture[i + 3] = 255;
    const SoftTexture atlas_tex{std::uint32_t(aw), std::uint32_t(ah), apx, std::uint32_t(aw), true, false, 1};
    const SoftTexture picture_tex{kW, kH, picture.data(), kW * 4, false, true, 1};
    const SoftPainter::Lookup lookup = [&](ImTextureID t) -> const SoftTexture* {
        const auto n = reinterpret_cast<std::uintptr_t>(t);
        return n == kFont ? &atlas_tex : n == kPicture ? &picture_tex : nullptr;
    };
    std::vector<std::uint32_t> surface(std::size_t(kW) * kH);
    const SoftTarget target{reinterpret_cast<std::uint8_t*>(surface.data()), kW, kH, kW * 4};

    // The draw data belongs to ImGui and holds only until the next NewFrame, so each frame must be
    // painted before another is built.
    auto frame = [&](ImVec2 cursor) {
        ImGui::NewFrame();
        draw_cover(ImGui::GetBackgroundDrawList(), font, cursor);
        ImGui::Render();
        return ImGui::GetDrawData();
    };
    // One painter serves all the frames, since the partial paints below depend on what was painted
    // before.
    SoftPainter painter(blend_off);
    const ImDrawData* dd = frame(ImVec2(1944, 1012));
    std::printf("cover frame: %d vertices, %d indices\n", dd->TotalVtxCount, dd->TotalIdxCount);
    std::vector<double> full, moves, moves_cpu, still;
    std::int64_t move_area = 0;
    std::size_t move_rects = 0;
    // The same frame is painted each time, so the last argument has to be true to force the whole
    // window. The surface then holds the frame that the moves start from.
    for (int i = 0; i < 40; ++i) {
        const auto t = bench::clk::now();
        painter.paint(*dd, target, lookup, true);
        full.push_back(bench::ms_since(t));
    }
    ImVec2 cursor(1944, 1012);
    for (int i = 0; i < 200; ++i) {
        // The x direction turns every 20 frames and y every 30, so the pointer stays within 1944
        // to 2084 by 1012 to 1132 and the magnifier never leaves the window. The first step goes
        // to (1951, 1016).
        cursor = ImVec2(cursor.x + ((i / 20) % 2 ? -7.f : 7.f), cursor.y + ((i / 30) % 2 ? -4.f : 4.f));
        // Built before the clock starts, so ImGui's own work is not in the figure.
        dd = frame(cursor);
        const auto t = bench::clk::now();
        // The paints run on this thread alone: its time is their work on a loaded machine.
        const double c0 = bench::thread_cpu_ms();
        const auto rects = painter.paint(*dd, target, lookup, false);
        moves_cpu.push_back(bench::thread_cpu_ms() - c0);
        moves.push_back(bench::ms_since(t));
        for (const auto& r : rects) move_area += std::int64_t(r.width) * r.height;
        move_rects += rects.size();
        // Builds the frame anew at the same cursor: the lists are rewritten with equal content,
        // and the paint should find nothing to do.
        dd = frame(cursor);
        const auto u = bench::clk::now();
        const auto none = painter.paint(*dd, target, lookup, false);
        still.push_back(bench::ms_since(u));
        if (!none.empty()) std::printf("an unchanged frame painted %zu rects\n", none.size());
    }
    const auto f = bench::spread(full), m = bench::spread(moves), s = bench::spread(still);
    std::printf("full paint 3840x2160: median %.2f ms, p95 %.2f, max %.2f (target <= 15 ms)\n", f.median, f.p95, f.max);
    // The share is the mean area per move over the window's 8,294,400 pixels: a sum of 165,888,000
    // over 200 moves would print 10.0%.
    std::printf("pointer move: median %.3f ms (processor %.3f ms), p95 %.3f, max %.3f, %.1f%% of the window in %.1f rects a frame (target <= 2 ms)\n",
                m.median, bench::median(moves_cpu), m.p95, m.max, 100.0 * double(move_area) / moves.size() / (double(kW) * kH),
                double(move_rects) / moves.size());
    std::printf("unchanged frame: median %.3f ms, p95 %.3f\n", s.median, s.p95);
    // The atlas was passed in, so the context does not own it; the context goes first, while the
    // atlas is still alive.
    ImGui::DestroyContext(ctx);
    return 0;
}
