// The editor's header, tool column and tool properties drawn in a toolkit
// context without a window (the program's fonts at one pixel per point, the
// dark look): the thread CPU time of one frame that lays out and draws the
// three panels, per shown kind, pointer resting over the properties.
// Run: build/bench/bench_panels [frames_per_kind]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <imgui.h>

#include "bench_timing.h"
#include "editor/commands.h"
#include "editor/panels.h"
#include "i18n/i18n.h"
#include "render/image.h"
#include "ui/look.h"

namespace {

// Builds one ImGui context and one Editor over a synthetic opaque white picture, then replays the
// same three-window frame for each tool kind and prints a median, a 95th percentile and a vertex
// count. Fonts must be baked before the first NewFrame. The Editor and the EditorView are shared
// by the kinds, so state the panels leave in them carries over.
Image picture(std::uint32_t w, std::uint32_t h) { return Image(w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255)); }

}  // namespace

int main(int argc, char** argv) {
    // At least 10 frames, so ms is not empty when the percentiles are picked; atoi turns
    // non-numeric text into 0, which becomes 10 too.
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const ui::FontDefinitions defs = ui::register_fonts();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No ini file: window state from an earlier run is neither loaded nor written.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1200, 760);
    if (!ui::bake_fonts(io.Fonts, defs, 1.f)) {
        std::fprintf(stderr, "fonts could not be baked\n");
        return 1;
    }
    unsigned char* px;
    int w, h;
    // No renderer backend fetches the atlas here, so this call makes sure it is built before
    // NewFrame needs it, and yields the size printed below.
    io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
    ui::apply_theme(ctx, Theme::Dark, true);
    std::printf("font atlas %d x %d at 1 pixel per point\n", w, h);

    auto ed = Editor::make(share(picture(1920, 1080)), std::string(300, 'W'), LocalDateTime::now(), std::nullopt);
    ed->size_text = "1.2 MB";
    ed->push_undo();
    EditorView view;
    const ui::Palette& pal = ui::kDarkPalette;
    const std::string status = "Saved in ~/Pictures/Orvanta \u00B7 Saving\u2026";

    std::printf("kind       median_ms  p95_ms  (thread CPU, header + tool column + properties, %d frames)\n", frames);
    for (Tool kind : {Tool::Select, Tool::Rect, Tool::Arrow, Tool::Text, Tool::Highlight, Tool::Obfuscate, Tool::Crop}) {
        view.tool = kind;
        std::vector<double> ms;
        for (int f = 0; f < frames + 10; ++f) {
            // No platform backend fills io, so time step and pointer are set by hand; (1050, 300)
            // lies inside the properties window, which spans x 960 to 1200 and y 82 to 760.
            io.DeltaTime = 1.f / 60.f;
            io.MousePos = ImVec2(1050, 300);
            const double t0 = bench::thread_cpu_ms();
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 28));
            ImGui::SetNextWindowSize(ImVec2(1200, 54));
            ImGui::Begin("header", nullptr, ImGuiWindowFlags_NoDecoration);
            EditorAction slot;
            editor::header_panel(pal, {ed->title, status, !ed->undo.empty(), view.zoom}, *ed, view, slot);
            ImGui::End();
            ImGui::SetNextWindowPos(ImVec2(0, 82));
            ImGui::SetNextWindowSize(ImVec2(64, 678));
            ImGui::Begin("tools", nullptr, ImGuiWindowFlags_NoDecoration);
            editor::tool_palette_panel(pal, *ed, view);
            ImGui::End();
            ImGui::SetNextWindowPos(ImVec2(960, 82));
            ImGui::SetNextWindowSize(ImVec2(240, 678));
            ImGui::Begin("properties", nullptr, ImGuiWindowFlags_NoDecoration);
            editor::tool_properties(pal, *ed, view);
            ImGui::End();
            ImGui::Render();
            if (f >= 10) ms.push_back(bench::thread_cpu_ms() - t0);  // the first frames lay out the windows
        }
        // The draw data stays valid until the next NewFrame, so this counts the vertices of the
        // kind's last frame.
        const int vertices = ImGui::GetDrawData()->TotalVtxCount;
        std::sort(ms.begin(), ms.end());
        std::printf("%-10s %9.3f  %6.3f  %8d vertices\n", i18n::tr(editor::tool_label_key(kind)).c_str(),
                    ms[ms.size() / 2], ms[ms.size() * 95 / 100], vertices);
    }
    ImGui::DestroyContext(ctx);
    return 0;
}
