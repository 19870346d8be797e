#pragma once
// A toolkit context without a window for tests of widgets and panels: the
// program's fonts baked at one pixel per point, the dark look, and frames
// whose pointer is driven through the toolkit's input.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/gui.h"
#include "ui/look.h"

namespace testsupport {

class ToolkitFrames {
public:
    // `defs` must outlive the object (the atlas reads it in place).
    explicit ToolkitFrames(const ui::FontDefinitions& defs);
    ~ToolkitFrames();
    ToolkitFrames(const ToolkitFrames&) = delete;
    ToolkitFrames& operator=(const ToolkitFrames&) = delete;

    // One frame with the pointer at `mouse`; `body` runs inside a window of
    // `size` at (0, 0) with `padding`. Fills `draw_list`.
    void frame(ImVec2 mouse, bool down, const std::function<void()>& body, ImVec2 size = {800, 600},
               ImVec2 padding = ImGui::GetStyle().WindowPadding);
    // Hover, press and release at `at`.
    void click(ImVec2 at, const std::function<void()>& body, ImVec2 size = {800, 600},
               ImVec2 padding = ImGui::GetStyle().WindowPadding);

    // Whether the window's draw list holds a vertex of colour `col`.
    bool draws_colour(ImU32 col) const;

    // Text typed for the next frame, as the windowing layer hands it to
    // both the toolkit and the frame's input: made by a key pressed with
    // `key_mods` (none: by no key, as an input method gives it).
    void type(const std::string& text, std::optional<gui::Modifiers> key_mods = gui::Modifiers{});

    // The frame input the next frame gets (gui::frame_input), as the layer
    // would give it; emptied of keys and text after that frame.
    gui::FrameInput input;

    ImGuiContext* context = nullptr;
    bool fonts_baked = false;
    ImDrawList* draw_list = nullptr;  // of the last frame's window
};

// A fixture with fresh frames for every case, over the program's fonts
// registered once, and the English texts.
class ToolkitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override { tk.reset(); }

    static inline ui::FontDefinitions* defs = nullptr;
    std::unique_ptr<ToolkitFrames> tk;
};

}  // namespace testsupport
