// The software painter: against the GL backend it stands in for (under a
// private X server, where GL is the software rasteriser), and its painting
// of only what changed between two frames.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <SDL.h>

#include "gui/layer_detail.h"
#include "gui/soft_paint.h"
#include "resources/resources.h"
#include "support/x_server.h"

namespace {

using gui::detail::SoftPainter;
using gui::detail::SoftTarget;
using gui::detail::SoftTexture;

// The layer's own blend-off callback turns GL blending off; here it does the same.
void blend_off(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

// ImTextureID is a pointer type here, but the value is only a number in its clothes: a GL texture
// name, or an id a test makes up. It serves as a lookup key and is not dereferenced in these
// tests.
ImTextureID tex_id(std::uintptr_t n) { return reinterpret_cast<ImTextureID>(n); }

// RGBA texels with every channel varying, some translucent.
std::vector<std::uint8_t> pattern(int w, int h, bool translucent) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
            // The casts wrap modulo 256, so neighbours stay far apart in value: texel (1, 0) is
            // 37, 5, 29 and texel (0, 1) is 11, 53, 29. A sample that is off by one texel
            // therefore shows as a large difference.
            p[0] = std::uint8_t(x * 37 + y * 11);
            p[1] = std::uint8_t(y * 53 + x * 5);
            p[2] = std::uint8_t((x ^ y) * 29);
            // Translucent alpha runs from 60 to 249, since the remainder is at most 189. No texel
            // is fully clear or fully opaque, so each one has to go through real blending.
            p[3] = translucent ? std::uint8_t(60 + (x * 7 + y * 13) % 190) : 255;
        }
    return px;
}

// An ImGui context whose atlas holds Inter at two sizes, kept as one byte a
// texel the way the layer keeps it.
struct Toolkit {
    ImFontAtlas atlas;
    ImGuiContext* ctx = nullptr;
    ImFont* small = nullptr;
    ImFont* large = nullptr;
    std::vector<std::uint8_t> atlas_pixels;
    SoftTexture atlas_tex;

    Toolkit(int w, int h) {
        // The builder has to be chosen before Build(), which rasterises the glyphs with whatever
        // is set at that moment.
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        const auto inter = resources::find("Inter-Regular.otf");
        ImFontConfig cfg;
        // The font bytes belong to the resources. With the default of true, the atlas would free
        // memory it did not allocate when it is destroyed.
        cfg.FontDataOwnedByAtlas = false;
        small = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(inter.data()), int(inter.size()), 13.f, &cfg);
        large = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(inter.data()), int(inter.size()), 29.f, &cfg);
        atlas.Build();
        unsigned char* px = nullptr;
        int aw = 0, ah = 0;
        atlas.GetTexDataAsAlpha8(&px, &aw, &ah);
        // The texels are copied out, because the pointer handed back is into memory the atlas owns
        // and may release. atlas_tex points at this copy, so the vector must not be resized
        // afterwards.
        atlas_pixels.assign(px, px + std::size_t(aw) * ah);
        // One byte a texel makes the stride equal to the width, where the RGBA pictures below use
        // width * 4. The two flags say alpha only and not nearest, so glyphs are sampled
        // bilinearly; the last value is the generation.
        atlas_tex = {std::uint32_t(aw), std::uint32_t(ah), atlas_pixels.data(), std::uint32_t(aw), true, false, 1};
        // Id 1 is what the lookup in the changes test answers with atlas_tex. The GL test
        // overwrites it with the name of the uploaded texture.
        atlas.SetTexID(tex_id(1));
        // The context borrows the atlas instead of making its own. It also becomes the current
        // one, as no other exists, which the GetIO() call below relies on.
        ctx = ImGui::CreateContext(&atlas);
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor saves window settings, so a run leaves
        // nothing on disk and depends on nothing there.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(float(w), float(h));
        // ImGui asserts a positive time step once the first frame is past, and no platform backend
        // is here to supply one.
        io.DeltaTime = 1.f / 60.f;
    }
    // The body runs before the members are destroyed, so the context goes while the atlas it
    // points to is still alive.
    ~Toolkit() { ImGui::DestroyContext(ctx); }

    // The draw data of one frame whose background list `draw` fills.
    ImDrawData* frame(const std::function<void(ImDrawList*)>& draw) {
        ImGui::NewFrame();
        draw(ImGui::GetBackgroundDrawList());
        ImGui::Render();
        // The data belongs to ImGui and holds until the next NewFrame(). Callers can thus paint
        // the same frame twice, but must be done with it before asking for another.
        return ImGui::GetDrawData();
    }
};

// The buffer starts as an odd colour rather than black, so a pixel the painter fails to write
// differs from the expected picture instead of passing for background.
struct Pixels {
    int w, h;
    std::vector<std::uint32_t> px;
    Pixels(int w_, int h_) : w(w_), h(h_), px(std::size_t(w_) * h_, 0x5A3C1E77u) {}
    // The target borrows the vector's memory, with the stride in bytes: four for each 32-bit
    // pixel. It is valid as long as this object lives and px is not reallocated.
    SoftTarget target() { return {reinterpret_cast<std::uint8_t*>(px.data()), w, h, w * 4}; }
};

// [SECTION] Against the GL backend -----------------------------------------------

constexpr int kW = 240, kH = 160;

// One picture to draw through both painters. The draw function gets display_pos as its origin and
// adds it to each coordinate, so a case is written as if its corner were at 0, 0.
struct Case {
    const char* name;
    ImVec2 display_pos;  // added to everything drawn, then taken off again by DisplayPos
    std::function<void(ImDrawList*, ImVec2, const Toolkit&)> draw;
    float scale = 1;     // pixels a point (the frame is drawn at kW / scale × kH / scale points)
};

// The pictures' texture ids: GL names, mapped to the painter's textures.
struct Images {
    ImTextureID nearest = nullptr, linear = nullptr, see_through = nullptr;
};

std::vector<Case> cases(const Images& img) {
    // Shifts a case's own coordinates by the origin. The lambdas capture it and the images by copy
    // because they are called after this function has returned.
    auto v = [](ImVec2 o, float x, float y) { return ImVec2(o.x + x, o.y + y); };
    return {
        {"text in two sizes", {}, [v, img](ImDrawList* dl, ImVec2 o, const Toolkit& tk) {
             dl->AddText(tk.small, 13.f, v(o, 6, 8), IM_COL32(235, 230, 220, 255), "Selection 1920 x 1080 px");
             dl->AddText(tk.large, 29.f, v(o, 10.3f, 40.6f), IM_COL32(250, 200, 60, 200), "Wgy 42%");
             dl->AddRectFilled(v(o, 4, 90), v(o, 180, 120), IM_COL32(13, 14, 17, 235), 12.f);
             dl->AddText(tk.small, 13.f, v(o, 14.5f, 98), IM_COL32_WHITE, "Copy  Save  Pin");
         }},
        {"rounded rects filled and stroked", {}, [v, img](ImDrawList* dl, ImVec2 o, const Toolkit&) {
             dl->AddRectFilled(v(o, 10, 10), v(o, 120, 60), IM_COL32(40, 160, 220, 255), 9.f);
             // The corner lies on quarter and half pixels and the fill is translucent, so partly
             // covered edges and blending over the first rect are tested together.
             dl->AddRectFilled(v(o, 60.5f, 30.25f), v(o, 200, 110), IM_COL32(230, 90, 40, 150), 17.f);
             // AddRect moves its outline in by half a pixel. From 20.5 the one-pixel stroke is
             // centred on 21.0, a pixel boundary; from 150, below, the three-pixel stroke is
             // centred on 150.5 and fills whole columns.
             dl->AddRect(v(o, 20.5f, 80.5f), v(o, 140.5f, 150.5f), IM_COL32(250, 250, 250, 255), 6.f, 0, 1.f);
             dl->AddRect(v(o, 150, 20), v(o, 230, 150), IM_COL32(120, 250, 90, 220), 4.f, 0, 3.f);
         }},
        {"anti-aliased lines and circles", {}, [v, img](ImDrawList* dl, ImVec2 o, const Toolkit&) {
             dl->AddLine(v(o, 5, 5), v(o, 230, 150), IM_COL32(255, 255, 255, 255), 1.f);
             // By default ImGui draws whole-number line widths from strips baked into the atlas
             // and fractional ones as plain geometry with a fading fringe. Mixing 1, 2, 2.5 and
             // 1.6 reaches both.
             dl->AddLine(v(o, 5, 150), v(o, 200, 20), IM_COL32(250, 200, 60, 255), 2.5f);
             // AddLine adds half a pixel to its ends, so this line is centred on x = 121, between
             // columns 120 and 121, and its coverage is shared by the two.
             dl->AddLine(v(o, 120.5f, 0), v(o, 120.5f, 160), IM_COL32(255, 80, 80, 180), 1.f);
             dl->AddLine(v(o, 0, 60.5f), v(o, 240, 60.5f), IM_COL32(80, 255, 80, 180), 1.f);
             dl->AddCircle(v(o, 70, 80), 40.f, IM_COL32(250, 200, 60, 255), 72, 2.f);
             dl->AddCircleFilled(v(o, 170, 100), 30.f, IM_COL32(90, 120, 255, 160), 48);
             const ImVec2 pts[5] = {v(o, 150, 10), v(o, 230, 30), v(o, 210, 70), v(o, 160, 60), v(o, 140, 30)};
             dl->AddPolyline(pts, 5, IM_COL32(200, 200, 255, 255), ImDrawFlags_Closed, 1.6f);
         }},
        {"image nearest at 1:1 and scaled", {}, [v, img](ImDrawList* dl, ImVec2 o, const Toolkit&) {
             // Drawn at the texture's own 37 by 23 size on whole coordinates, so each pixel centre
             // meets a texel centre and the picture should come out unchanged.
             dl->AddImage(img.nearest, v(o, 3, 4), v(o, 3 + 37, 4 + 23));
             dl->AddImage(img.nearest, v(o, 50, 4), v(o, 50 + 37, 4 + 23), ImVec2(0, 0), ImVec2(1, 1), IM_COL32(255, 200, 120, 230));
             // A magnifier: part of the picture blown up, with grid lines over it.
             dl->AddImage(img.nearest, v(o, 20, 40), v(o, 20 + 110, 40 + 110), ImVec2(3.f / 37, 2.f / 23), ImVec2(14.f / 37, 13.f / 23));
             for (int i = 1; i < 11; ++i) {
                 dl->AddLine(v(o, 20 + i * 10.f, 40), v(o, 20 + i * 10.f, 150), IM_COL32(0, 0, 0, 46), 1.f);
                 dl->AddLine(v(o, 20, 40 + i * 10.f), v(o, 130, 40 + i * 10.f), IM_COL32(0, 0, 0, 46), 1.f);
             }
             // Twice as wide and three times as high, from a fractional corner: which texel a
             // pixel takes now depends on evaluating the position at the pixel's centre.
             dl->AddImage(img.nearest, v(o, 140.6f, 40.3f), v(o, 140.6f + 74, 40.3f + 69));
         }},
        {"bilinear image scaled up and down", {}, [v, img](ImDrawList* dl, ImVec2 o, const Toolkit&) {
             dl->AddImage(img.linear, v(o, 4, 4), v(o, 4 + 122, 4 + 76));
             // Shrinks the picture to about half. There are no mipmaps, so a pixel still mixes
             // only the four texels around its sample point and skips others.
             dl->AddImage(img.linear, v(o, 140.5f, 10), v(o, 140.5f + 19, 10 + 12));
             dl->AddImage(img.linear, v(o, 130, 90), v(o, 235, 155), ImVec2(0.2f, 0.1f), ImVec2(0.7f, 0.9f), IM_COL32(255, 255, 255, 170));
         }},
        {"translucent layers over a picture", {}, [v, img](ImDrawList* dl, ImVec2 o, const Toolkit&) {
             // Six times the texture is 222 by 138, less than the window, so the veil lies over
             // the picture in one part and over plain black in the strips to the right and below.
             dl->AddImage(img.nearest, v(o, 0, 0), v(o, 37 * 6, 23 * 6));
             dl->AddRectFilled(v(o, 0, 0), v(o, 240, 160), IM_COL32(5, 5, 7, 148));
             dl->AddRectFilled(v(o, 30, 20), v(o, 150, 120), IM_COL32(59, 49, 15, 71));
             // Around (100, 70) this is the fourth layer: picture, veil, brown rect, then this
             // one. Each blend rounds to bytes, so this is where small differences can add up.
             dl->AddRectFilled(v(o, 90, 60), v(o, 220, 140), IM_COL32(250, 250, 250, 30), 5.f);
             dl->AddImage(img.see_through, v(o, 100, 10), v(o, 137, 33));
         }},
        {"clip rects", {}, [v, img](ImDrawList* dl, ImVec2 o, const Toolkit& tk) {
             // The clip edges are fractional on purpose. The GL backend truncates the scissor's
             // origin and size separately: x starts at 20 and the width is int(109.7) = 109,
             // giving columns 20 to 128, and the painter has to agree.
             dl->PushClipRect(v(o, 20.7f, 15.2f), v(o, 130.4f, 90.9f), false);
             dl->AddRectFilled(v(o, 0, 0), v(o, 240, 160), IM_COL32(200, 60, 90, 255));
             dl->AddText(tk.large, 29.f, v(o, 10, 60), IM_COL32_WHITE, "Clipped text");
             // Passing true intersects with the clip already in force, leaving 60 to 130.4 across
             // and 40 to 90.9 down. The circle below spans 50 to 150 and 20 to 120, so it is cut
             // on all four sides.
             dl->PushClipRect(v(o, 60, 40), v(o, 200, 150), true);
             dl->AddCircleFilled(v(o, 100, 70), 50.f, IM_COL32(30, 200, 90, 200), 40);
             dl->PopClipRect();
             dl->PushClipRect(v(o, 50, 50), v(o, 50, 90), false);  // empty: drawn nowhere
             dl->AddRectFilled(v(o, 0, 0), v(o, 240, 160), IM_COL32(255, 255, 255, 255));
             dl->PopClipRect();
             dl->PopClipRect();
         }},
        {"blend off replaces with translucent texels", {}, [v, img](ImDrawList* dl, ImVec2 o, const Toolkit&) {
             dl->AddRectFilled(v(o, 0, 0), v(o, 240, 160), IM_COL32(30, 90, 200, 255));
             // The GL backend calls this function; the painter is constructed with the same
             // pointer, which is how the two can give the command one meaning.
             dl->AddCallback(blend_off, nullptr);
             dl->AddImage(img.see_through, v(o, 10, 10), v(o, 10 + 74, 10 + 46));
             // With blending off, the alpha of 90 must not dim the colour: the area has to read
             // 250, 40, 40, not a mix with the blue underneath.
             dl->AddRectFilled(v(o, 120, 20), v(o, 200, 80), IM_COL32(250, 40, 40, 90));
             dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
             // Overlaps both the image and the red rect after the reset, so a blend state that
             // stayed off would replace them instead of tinting them.
             dl->AddRectFilled(v(o, 60, 40), v(o, 160, 140), IM_COL32(250, 250, 40, 90));
         }},
        {"display position off the origin", {-37.f, 52.f}, [v, img](ImDrawList* dl, ImVec2 o, const Toolkit& tk) {
             // One offset is negative and the other positive. A painter that forgot to subtract
             // DisplayPos, or did so for vertices but not for clip rects, would shift the picture
             // or cut it in the wrong place.
             dl->AddImage(img.nearest, v(o, 0, 0), v(o, 37, 23));
             dl->AddRectFilled(v(o, 20, 30), v(o, 120, 80), IM_COL32(40, 160, 220, 200), 8.f);
             dl->AddText(tk.small, 13.f, v(o, 30, 100), IM_COL32_WHITE, "offset 37, 52");
             dl->PushClipRect(v(o, 130, 10), v(o, 230, 120), false);
             dl->AddCircleFilled(v(o, 180, 60), 60.f, IM_COL32(250, 200, 60, 255), 40);
             dl->PopClipRect();
         }},
        {"two pixels a point", {5.f, 3.f}, [v, img](ImDrawList* dl, ImVec2 o, const Toolkit& tk) {
             // At two pixels a point the picture covers 74 by 46 pixels from pixel (4, 4). The
             // clip rect below starts at 60.3 points, or 120.6 pixels, so it has to be scaled
             // before it is rounded.
             dl->AddImage(img.nearest, v(o, 2, 2), v(o, 2 + 37, 2 + 23));
             dl->AddRectFilled(v(o, 10.25f, 30), v(o, 70, 70.5f), IM_COL32(40, 160, 220, 200), 6.f);
             dl->AddText(tk.small, 13.f, v(o, 45, 5), IM_COL32_WHITE, "x2");
             dl->PushClipRect(v(o, 60.3f, 20), v(o, 110, 75), false);
             dl->AddCircle(v(o, 80, 45), 25.f, IM_COL32(250, 200, 60, 255), 40, 1.5f);
             dl->PopClipRect();
         }, 2.f},
        {"edges through pixel centres", {}, [v, img](ImDrawList* dl, ImVec2 o, const Toolkit&) {
             // Columns 10 and 30 have their centres exactly on the left and right edges, at 10.5
             // and 30.5, so only the fill rule decides which of them is painted. The rows work the
             // same way.
             dl->AddRectFilled(v(o, 10.5f, 20.5f), v(o, 30.5f, 40.5f), IM_COL32(255, 255, 255, 255));
             // (No picture here: its texel index at each centre would be an exact tie too,
             // which GL's interpolation breaks either way by a rounding error.)
             const ImDrawListFlags flags = dl->Flags;
             // Anti-aliasing would surround the shapes with a fading fringe and move their edges
             // off the pixel centres, which are the point of this case.
             dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
             dl->AddTriangleFilled(v(o, 100.5f, 10.5f), v(o, 200.5f, 10.5f), v(o, 100.5f, 110.5f), IM_COL32(250, 90, 40, 255));
             // Shares its long edge with the triangle above. That diagonal runs through the
             // centres of pixels whose x + y is 210, and the two opaque colours show which
             // triangle each one went to.
             dl->AddTriangleFilled(v(o, 200.5f, 10.5f), v(o, 200.5f, 110.5f), v(o, 100.5f, 110.5f), IM_COL32(40, 90, 250, 255));
             dl->AddQuadFilled(v(o, 20.5f, 100.5f), v(o, 60.5f, 60.5f), v(o, 90.5f, 100.5f), v(o, 60.5f, 150.5f), IM_COL32(90, 250, 40, 255));
             dl->Flags = flags;
         }},
    };
}

// A GL 3.3 window on a private X server, drawing through the toolkit's GL backend.
class GlReference : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown() still runs, which is why the
        // window and context start as null and are checked there.
        ASSERT_TRUE(m_x.ok()) << m_x.error();
        // Has to come before SDL_Init(), which connects to the display named at that time. The
        // final 1 replaces a DISPLAY already set, so the window does not open on the user's
        // screen.
        setenv("DISPLAY", m_x.display().c_str(), 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // Context attributes take effect when the window and context are created, so they are set
        // before both.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        m_win = SDL_CreateWindow("soft paint reference", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        ASSERT_TRUE(m_win) << SDL_GetError();
        m_gl = SDL_GL_CreateContext(m_win);
        ASSERT_TRUE(m_gl) << SDL_GetError();
        int w = 0, h = 0;
        // The comparison indexes both images with kW and kH, so a drawable of another size than
        // the window asked for has to stop the test here.
        SDL_GL_GetDrawableSize(m_win, &w, &h);
        ASSERT_EQ(w, kW);
        ASSERT_EQ(h, kH);
    }
    void TearDown() override {
        // The context goes before its window, and both before SDL_Quit(). The X server is a
        // member, so it is stopped only after this has run.
        if (m_gl) SDL_GL_DeleteContext(m_gl);
        if (m_win) SDL_DestroyWindow(m_win);
        SDL_Quit();
    }

    unsigned texture(const std::vector<std::uint8_t>& px, int w, int h, bool nearest) {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        const GLint f = nearest ? GL_NEAREST : GL_LINEAR;
        // The default minifying filter wants mipmaps, and with only level 0 uploaded the texture
        // would count as incomplete. Setting both filters avoids that.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
        // Clamping keeps a bilinear sample at the border from mixing in texels of the opposite
        // edge, as the default repeat mode would.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return t;
    }

    // Rows top first, RGB of each pixel as 0xRRGGBB.
    std::vector<std::uint32_t> read_back() {
        std::vector<std::uint8_t> rgba(std::size_t(kW) * kH * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // The buffers are never swapped, so the frame just drawn is still in the back buffer.
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<std::uint32_t> out(std::size_t(kW) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // GL returns the bottom row first, so output row 0 is read from row 159. Alpha is
                // dropped, because only the visible colour is compared.
                const std::uint8_t* p = &rgba[(std::size_t(kH - 1 - y) * kW + x) * 4];
                out[std::size_t(y) * kW + x] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            }
        return out;
    }

    testsupport::XServer m_x{"640x480x24"};
    SDL_Window* m_win = nullptr;
    SDL_GLContext m_gl = nullptr;
};

int channel_diff(std::uint32_t a, std::uint32_t b) {
    // The largest difference over the three colour bytes; the top byte is ignored. For 0x0A0000
    // against 0x0C0100 it is 2, from the red channel.
    int d = 0;
    for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
    return d;
}

// GL interpolates and blends in its own fixed point, the painter rounds the
// fragment to bytes before it blends: one rounding each, so a channel may
// differ by 1, by 2 where translucent layers stack. A half-pixel shift,
// the other fill rule, a wrong blend or a wrong texel moves whole edges
// or areas by far more, on every pixel they touch.
constexpr int kTolerance = 2;

TEST_F(GlReference, PainterMatchesTheBackendPixelForPixel) {
    // Made before the GL backend is initialised, since the backend attaches itself to the current
    // ImGui context.
    Toolkit tk(kW, kH);
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
    ASSERT_TRUE(ImGui_ImplOpenGL3_CreateDeviceObjects());
    // The atlas goes up as the layer uploads it: one byte a texel, bilinear.
    const unsigned font = gui::detail::upload_alpha_atlas(&tk.atlas);
    ASSERT_NE(font, 0u);
    // Creating the device objects also made the backend's own font texture. Destroying it clears
    // the atlas's texture id, so the id must be set after this call, not before.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    tk.atlas.SetTexID(tex_id(font));

    const auto opaque = pattern(37, 23, false), translucent = pattern(37, 23, true);
    Images img;
    img.nearest = tex_id(texture(opaque, 37, 23, true));
    img.linear = tex_id(texture(opaque, 37, 23, false));
    img.see_through = tex_id(texture(translucent, 37, 23, true));
    // Same texels and filter as the GL texture above. SoftTexture only points at them, so the two
    // pattern vectors have to outlive the painting.
    const SoftTexture near_tex{37, 23, opaque.data(), 37 * 4, false, true, 1};
    const SoftTexture linear_tex{37, 23, opaque.data(), 37 * 4, false, false, 1};
    const SoftTexture see_tex{37, 23, translucent.data(), 37 * 4, false, true, 1};
    // Keyed by the ids the draw lists carry, so one and the same draw data feeds both painters.
    const std::map<ImTextureID, const SoftTexture*> known{
        {tex_id(font), &tk.atlas_tex}, {img.nearest, &near_tex}, {img.linear, &linear_tex}, {img.see_through, &see_tex}};
    const SoftPainter::Lookup lookup = [&](ImTextureID id) -> const SoftTexture* {
        auto it = known.find(id);
        return it == known.end() ? nullptr : it->second;
    };

    for (const Case& c : cases(img)) {
        SCOPED_TRACE(c.name);
        ImGui_ImplOpenGL3_NewFrame();
        ImDrawData* dd = tk.frame([&](ImDrawList* dl) {
            // The background list is clipped to a display starting at 0, 0, which would cut the
            // cases with an offset. Passing false replaces that clip; at scale 2 the new one is
            // 120 by 80 points.
            dl->PushClipRect(c.display_pos, ImVec2(c.display_pos.x + kW / c.scale, c.display_pos.y + kH / c.scale), false);
            c.draw(dl, c.display_pos, tk);
            dl->PopClipRect();
        });
        // Set after the frame is rendered, because ImGui fills in these fields itself then. Both
        // painters read them from the draw data.
        dd->DisplayPos = c.display_pos;
        dd->DisplaySize = ImVec2(kW / c.scale, kH / c.scale);
        dd->FramebufferScale = ImVec2(c.scale, c.scale);
        glViewport(0, 0, kW, kH);
        // Black is also what the painter leaves where nothing is drawn, so the backgrounds agree.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(dd);
        const std::vector<std::uint32_t> gl = read_back();

        Pixels soft(kW, kH);
        SoftPainter painter(blend_off);
        const auto painted = painter.paint(*dd, soft.target(), lookup, true);
        // A full paint reports the target as a single rect.
        ASSERT_EQ(painted.size(), 1u);
        int worst = 0, outliers = 0, lit = 0;
        std::string where;
        for (int i = 0; i < kW * kH; ++i) {
            const int d = channel_diff(gl[i], soft.px[i]);
            lit += gl[i] != 0;
            worst = std::max(worst, d);
            // Each outlier is counted, but only the first five are described, so that a badly
            // wrong picture still gives a readable message.
            if (d > kTolerance && ++outliers <= 5)
                where += " (" + std::to_string(i % kW) + "," + std::to_string(i / kW) + ") gl " + std::to_string(gl[i]) +
                         " soft " + std::to_string(soft.px[i] & 0xFFFFFF);
        }
        // Two empty pictures would match perfectly. More than 768 of the 38400 pixels must be lit
        // in the GL image for the comparison to mean something.
        EXPECT_GT(lit, kW * kH / 50) << "the case draws next to nothing";
        EXPECT_EQ(outliers, 0) << "worst " << worst << ":" << where;
    }
    // Frees GL objects and detaches from the ImGui context, so it has to happen while both still
    // exist: before TearDown() and before the toolkit is destroyed.
    ImGui_ImplOpenGL3_Shutdown();
}

// [SECTION] Only what changed ----------------------------------------------------

// A cover-like frame: the frozen picture replacing everything, a veil around
// the selection, its outline and label, a toolbar, a small picture, the
// crosshair and a magnifier.
struct Scene {
    ImVec2 sel0{300, 200}, sel1{700, 520};
    // Starts on the selection's corner but is a value of its own, so a case can move the handle
    // without moving the outline or the veil.
    ImVec2 handle{700, 520};
    bool label = true;
    float label_clip = 260;
    ImVec2 cursor{900, 380};
    bool swapped = false;  // the two swatches drawn the other way round
    float dot = 0;         // beside them, in the same tile
};

constexpr std::uintptr_t kPicture = 2, kIcon = 3;

void draw_scene(ImDrawList* dl, const Scene& s, const Toolkit& tk, ImVec2 size) {
    dl->AddCallback(blend_off, nullptr);
    dl->AddImage(tex_id(kPicture), ImVec2(0, 0), size);
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    const ImU32 veil = IM_COL32(5, 5, 7, 148);
    // The four veil strips meet without overlapping, at whole coordinates. An overlap would be
    // darkened twice, and the selection itself stays bare.
    dl->AddRectFilled(ImVec2(0, 0), ImVec2(size.x, s.sel0.y), veil);
    dl->AddRectFilled(ImVec2(0, s.sel1.y), size, veil);
    dl->AddRectFilled(ImVec2(0, s.sel0.y), ImVec2(s.sel0.x, s.sel1.y), veil);
    dl->AddRectFilled(ImVec2(s.sel1.x, s.sel0.y), ImVec2(size.x, s.sel1.y), veil);
    dl->AddRect(ImVec2(s.sel0.x + 0.5f, s.sel0.y + 0.5f), ImVec2(s.sel1.x - 0.5f, s.sel1.y - 0.5f), IM_COL32(250, 200, 60, 255));
    dl->AddRectFilled(ImVec2(s.handle.x - 4.5f, s.handle.y - 4.5f), ImVec2(s.handle.x + 4.5f, s.handle.y + 4.5f), IM_COL32(250, 200, 60, 255));
    if (s.label) {
        dl->AddRectFilled(ImVec2(s.sel0.x, s.sel0.y - 30), ImVec2(s.sel0.x + 150, s.sel0.y - 6), IM_COL32(12, 13, 16, 224), 7.f);
        // The text is clipped apart from its box, so narrowing label_clip changes the clip rect of
        // a command while its vertices stay the same.
        dl->PushClipRect(ImVec2(s.sel0.x, s.sel0.y - 30), ImVec2(s.sel0.x + s.label_clip, s.sel0.y), true);
        dl->AddText(tk.small, 13.f, ImVec2(s.sel0.x + 8, s.sel0.y - 26), IM_COL32_WHITE, "400 x 320   Copy  Save  Pin");
        dl->PopClipRect();
    }
    dl->AddRectFilled(ImVec2(20, size.y - 60), ImVec2(420, size.y - 14), IM_COL32(13, 14, 17, 235), 12.f);
    for (int i = 0; i < 8; ++i) {
        const float x = 40 + i * 48.f, y = size.y - 48;
        dl->AddLine(ImVec2(x, y), ImVec2(x + 18, y + 18), IM_COL32(230, 230, 230, 255), 1.6f);
        dl->AddCircle(ImVec2(x + 9, y + 9), 8.f, IM_COL32(230, 230, 230, 255), 20, 1.4f);
    }
    dl->AddImage(tex_id(kIcon), ImVec2(460, size.y - 50), ImVec2(460 + 37, size.y - 50 + 23));
    // The two swatches share the 20 by 20 area from x 560 to 580. Both are translucent, so the
    // colour there depends on which is drawn last, although the set of primitives is the same.
    const auto swatch = [&](bool first) {
        if (first) dl->AddRectFilled(ImVec2(540, size.y - 50), ImVec2(580, size.y - 20), IM_COL32(230, 60, 60, 200));
        else dl->AddRectFilled(ImVec2(560, size.y - 40), ImVec2(600, size.y - 10), IM_COL32(60, 60, 230, 200));
    };
    // With swapped false these calls draw red and then blue; with true, blue and then red.
    swatch(!s.swapped);
    swatch(s.swapped);
    dl->AddRectFilled(ImVec2(541 + s.dot, size.y - 18), ImVec2(545 + s.dot, size.y - 14), IM_COL32_WHITE);
    const ImVec2 c = s.cursor;
    dl->AddLine(ImVec2(c.x, 0), ImVec2(c.x, size.y), IM_COL32(250, 200, 60, 200), 1.f);
    dl->AddLine(ImVec2(0, c.y), ImVec2(size.x, c.y), IM_COL32(250, 200, 60, 200), 1.f);
    const ImVec2 m0(c.x + 24, c.y + 24), m1(c.x + 124, c.y + 124);
    // Ten display units around the cursor are blown up to 100 pixels. A pointer move therefore
    // changes the magnifier's texture coordinates as well as its position.
    const ImVec2 uv0((c.x - 5) / size.x, (c.y - 5) / size.y), uv1((c.x + 5) / size.x, (c.y + 5) / size.y);
    dl->AddImage(tex_id(kPicture), m0, m1, uv0, uv1);
    for (int i = 1; i < 10; ++i) {
        dl->AddLine(ImVec2(m0.x + i * 10.f, m0.y), ImVec2(m0.x + i * 10.f, m1.y), IM_COL32(0, 0, 0, 46), 1.f);
        dl->AddLine(ImVec2(m0.x, m0.y + i * 10.f), ImVec2(m1.x, m0.y + i * 10.f), IM_COL32(0, 0, 0, 46), 1.f);
    }
    // A radius of 72 just clears the corners of the 100-pixel square, which are about 70.7 from
    // its centre.
    dl->AddCircle(ImVec2((m0.x + m1.x) / 2, (m0.y + m1.y) / 2), 72.f, IM_COL32(250, 200, 60, 255), 72, 2.f);
}

// One step from frame A to frame B, with a bound on the repainted share so that simply painting
// everything does not pass as a small change.
struct ChangeCase {
    const char* name;
    std::function<void(Scene&, std::vector<std::uint8_t>& icon, SoftTexture& icon_tex)> change;
    ImVec2 size;            // of frame B's target
    double max_share;       // of the window, repainted at most
    bool expect_nothing = false;
    bool other_memory = false;  // frame B goes to another target of the same size
};

TEST(SoftPaintChanges, RepaintsWhatChangedToTheFullFrameResult) {
    const ImVec2 size(1280, 800);
    const ChangeCase table[] = {
        {"identical frames", [](Scene&, auto&, auto&) {}, size, 0, true},
        {"a moved rect", [](Scene& s, auto&, auto&) { s.handle.x += 3; }, size, 0.01},
        {"a removed text", [](Scene& s, auto&, auto&) { s.label = false; }, size, 0.02},
        {"a texture whose generation changed",
         [](Scene&, std::vector<std::uint8_t>& px, SoftTexture& t) {
             // Alters the first three rows of the icon in place. Pointer, size and draw commands
             // stay the same, so the generation raised below is what tells the painter that the
             // texels differ.
             for (int i = 0; i < 37 * 4 * 3; ++i) px[std::size_t(i)] ^= 0x5A;
             ++t.generation;
         },
         size, 0.01},
        {"a changed clip rect", [](Scene& s, auto&, auto&) { s.label_clip = 90; }, size, 0.02},
        {"the same primitives in another order", [](Scene& s, auto&, auto&) { s.swapped = true; }, size, 0.01},
        {"another order beside a change", [](Scene& s, auto&, auto&) { s.swapped = true, s.dot = 2; }, size, 0.01},
        {"a pointer move", [](Scene& s, auto&, auto&) { s.cursor = ImVec2(930.f, 402.f); }, size, 0.2},
        {"a resized target", [](Scene&, auto&, auto&) {}, ImVec2(1024, 700), 1.0},
        {"another target of the same size", [](Scene&, auto&, auto&) {}, size, 1.0, false, true},
    };
    Toolkit tk(int(size.x), int(size.y));
    const auto picture = pattern(1280, 800, false);
    const SoftTexture picture_tex{1280, 800, picture.data(), 1280 * 4, false, true, 1};
    for (const ChangeCase& c : table) {
        SCOPED_TRACE(c.name);
        // Made afresh for each case, since a change may overwrite the texels or raise the
        // generation.
        std::vector<std::uint8_t> icon = pattern(37, 23, true);
        SoftTexture icon_tex{37, 23, icon.data(), 37 * 4, false, true, 1};
        const SoftPainter::Lookup lookup = [&](ImTextureID id) -> const SoftTexture* {
            const auto n = reinterpret_cast<std::uintptr_t>(id);
            return n == 1 ? &tk.atlas_tex : n == kPicture ? &picture_tex : n == kIcon ? &icon_tex : nullptr;
        };
        Scene scene;
        SoftPainter painter(blend_off);
        Pixels a(int(size.x), int(size.y));
        painter.paint(*tk.frame([&](ImDrawList* dl) { draw_scene(dl, scene, tk, size); }), a.target(), lookup, true);
        // Copied now because the second paint usually goes into the same buffer. The copy later
        // shows which pixels really changed.
        const Pixels before = a;

        c.change(scene, icon, icon_tex);
        Pixels b(int(c.size.x), int(c.size.y));
        // Keeping the same buffer is what the changes-only paint builds on: pixels it skips must
        // still hold frame A. A new size or other memory gives b, whose filler colour exposes any
        // pixel left unpainted.
        Pixels& inc = c.size.x == size.x && c.size.y == size.y && !c.other_memory ? a : b;
        // Set before the frame starts, since NewFrame() takes the display size from here.
        ImGui::GetIO().DisplaySize = c.size;
        const auto rects = painter.paint(*tk.frame([&](ImDrawList* dl) { draw_scene(dl, scene, tk, c.size); }), inc.target(), lookup, false);
        Pixels fresh(inc.w, inc.h);
        // The reference: a painter with no earlier frame paints the same draw data in full. No
        // frame has been started since, so GetDrawData() still returns frame B.
        SoftPainter(blend_off).paint(*ImGui::GetDrawData(), fresh.target(), lookup, true);
        // The toolkit is shared by the whole table, so the next case must find the original size.
        ImGui::GetIO().DisplaySize = size;

        EXPECT_TRUE(inc.px == fresh.px) << "the changes-only paint differs from a full paint";
        if (c.expect_nothing) {
            EXPECT_TRUE(rects.empty());
            continue;
        }
        ASSERT_FALSE(rects.empty());
        std::int64_t area = 0;
        std::vector<bool> painted(inc.px.size());
        for (const geom::PixelRect& r : rects) {
            // Also guards the loop below, which uses the rect's coordinates to index the painted
            // map.
            ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= inc.w &&
                        r.y + r.height <= inc.h);
            // Overlapping rects are added more than once, so painting a pixel twice counts against
            // the allowed share.
            area += std::int64_t(r.width) * r.height;
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) painted[std::size_t(y) * inc.w + x] = true;
        }
        EXPECT_LE(double(area), c.max_share * inc.w * inc.h);
        // Nothing in b came from frame A, so its rects must cover it whole. The pixel-by-pixel
        // check below is skipped, as the earlier image may even have another size.
        if (&inc == &b) {
            EXPECT_EQ(area, std::int64_t(inc.w) * inc.h) << "a new target is painted whole";
            continue;
        }
        // A changed pixel outside the rects would be right in memory, yet whoever copies only
        // those rects to the screen would go on showing the old one.
        int changed = 0, missed = 0;
        for (std::size_t i = 0; i < inc.px.size(); ++i)
            if (before.px[i] != fresh.px[i]) ++changed, missed += !painted[i];
        // Keeps the case honest: if the change had no visible effect, the check for missed pixels
        // would pass without testing anything.
        EXPECT_GT(changed, 0) << "the case changes no pixel";
        EXPECT_EQ(missed, 0) << "changed pixels outside the rects sent";
    }
}

// No GL to compare with here: a name GL does not know samples black, where
// the painter's contract is white texels (a picture not yet handed over
// shows its tint, not a hole).
TEST(SoftPaint, UnknownTextureIsOpaqueWhiteAndUnpaintedPixelsAreBlack) {
    Toolkit tk(64, 48);
    ImDrawData* dd = tk.frame([](ImDrawList* dl) {
        dl->AddImage(tex_id(77), ImVec2(8, 8), ImVec2(40, 30), ImVec2(0, 0), ImVec2(1, 1), IM_COL32(200, 120, 40, 255));
        dl->AddImage(tex_id(78), ImVec2(44, 8), ImVec2(60, 30), ImVec2(0, 0), ImVec2(1, 1), IM_COL32(0, 0, 255, 128));
    });
    Pixels px(64, 48);
    // The lookup knows no id at all, so both images take the path for a missing texture.
    SoftPainter(blend_off).paint(*dd, px.target(), [](ImTextureID) { return nullptr; }, true);
    // White texels leave the tint as it is: 200, 120, 40 is C8, 78, 28, with the top byte at FF.
    EXPECT_EQ(px.px[std::size_t(10) * 64 + 10], 0xFFC87828u);
    // The last pixel inside the rect: its centre is (39.5, 29.5), and the edges are at 40 and 30.
    EXPECT_EQ(px.px[std::size_t(29) * 64 + 39], 0xFFC87828u);
    // Blue at alpha 128 over black gives 128, or 0x80. The stored top byte stays FF, not the
    // tint's alpha.
    EXPECT_EQ(px.px[std::size_t(10) * 64 + 50], 0xFF000080u);
    // One row further down the centre is at 30.5, past the bottom edge, so the pixel is black and
    // no longer the buffer's filler colour.
    EXPECT_EQ(px.px[std::size_t(30) * 64 + 39], 0xFF000000u);
    EXPECT_EQ(px.px[std::size_t(40) * 64 + 2], 0xFF000000u);
}

}  // namespace
