/*
 * Runs ImGui frames without a window or renderer, so that tests can drive widgets and look at what
 * they draw. The constructor prepares context, fonts and theme; each frame call then feeds the
 * pointer and the pending input, runs the test's body in one window and keeps that window's draw
 * list. Text given to type waits for the next frame. ToolkitTest builds a new context for each
 * case over shared font definitions.
 */
#include "support/toolkit_frame.h"

#include "i18n/i18n.h"

namespace testsupport {

ToolkitFrames::ToolkitFrames(const ui::FontDefinitions& defs) {
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1200, 800);
    fonts_baked = ui::bake_fonts(io.Fonts, defs, 1.f);
    unsigned char* px;
    int w, h;
    // Builds the atlas pixels, which NewFrame expects to exist; the returned values are not used.
    io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
    ui::apply_theme(context, Theme::Dark, true);
}

ToolkitFrames::~ToolkitFrames() { ImGui::DestroyContext(context); }

void ToolkitFrames::frame(ImVec2 mouse, bool down, const std::function<void()>& body, ImVec2 size, ImVec2 padding) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.f / 60.f;
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    gui::set_input_without_layer(&input);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    // Begin has taken the padding by now; popping it here keeps it off windows the body opens.
    ImGui::PopStyleVar();
    body();
    // Must come before End, while "panel" is still the current window.
    draw_list = ImGui::GetWindowDrawList();
    ImGui::End();
    ImGui::Render();
    // The pointer refers to a member of this object, so it must not stay set after the frame.
    gui::set_input_without_layer(nullptr);
    input.keys.clear();
    input.typed.clear();
}

void ToolkitFrames::type(const std::string& text, std::optional<gui::Modifiers> key_mods) {
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    input.typed.push_back({text, key_mods});
}

void ToolkitFrames::click(ImVec2 at, const std::function<void()>& body, ImVec2 size, ImVec2 padding) {
    // The body runs three times per click; the first pass lets the widget see the pointer before
    // the press.
    frame(at, false, body, size, padding);
    frame(at, true, body, size, padding);
    frame(at, false, body, size, padding);
}

void ToolkitTest::SetUpTestSuite() {
    // The pointer is shared by all suites using this fixture, so the fonts are registered only
    // once.
    if (!defs) defs = new ui::FontDefinitions(ui::register_fonts());
}

void ToolkitTest::SetUp() {
    i18n::set_current_language(0);
    tk = std::make_unique<ToolkitFrames>(*defs);
    ASSERT_TRUE(tk->fonts_baked);
}

bool ToolkitFrames::draws_colour(ImU32 col) const {
    // Compares the packed value, alpha included: the same colour drawn more transparent does not
    // match.
    for (const ImDrawVert& v : draw_list->VtxBuffer)
        if (v.col == col) return true;
    return false;
}

}  // namespace testsupport
