#pragma once
// Inside the gui layer only: what its files share with the run loop
// (gui.cpp and the files beside it). Nothing outside src/gui includes this.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct FT_FaceRec_;
struct ImFont;
struct ImFontAtlas;
struct SDL_Cursor;
struct SDL_Window;

namespace gui {
class TextLadder;
struct WideBitmap;
struct WideGlyph;
}

namespace gui::detail {

// The canvas text ladder with its atlas texture (text_ladder.cpp).
struct CanvasText;
CanvasText* make_canvas_text();              // GL context current
void destroy_canvas_text(CanvasText* text);  // GL context current
// Builds what was asked for during the frame that just ended.
void canvas_text_between_frames(CanvasText& text);

// The canvas's glyphs above U+FFFF (wide_glyphs.cpp), GL context current.
class WideGlyphs;
WideGlyphs* new_wide_glyphs();
void delete_wide_glyphs(WideGlyphs* glyphs);
void clear_wide_glyphs(WideGlyphs* glyphs);
const WideGlyph* find_wide_glyph(WideGlyphs* glyphs, const TextLadder& ladder, const ImFont* font, char32_t c);
inline std::unique_ptr<WideGlyphs, void (*)(WideGlyphs*)> make_wide_glyphs() { return {new_wide_glyphs(), delete_wide_glyphs}; }
// Glyph `id` of `face` as the canvas draws a glyph of its own: unhinted,
// `pixels` from ascent to descent, with the renderer's advance.
std::optional<WideBitmap> rasterise_face_glyph(FT_FaceRec_* face, unsigned id, float pixels);

// Uploads a built atlas as one byte a texel, drawn white with the coverage
// as alpha (as the toolkit's shader expects), and frees the atlas's pixels;
// the texture's name, or 0 when the atlas holds no pixels (GL context current).
unsigned upload_alpha_atlas(ImFontAtlas* atlas);
// The same from pixels kept elsewhere (`w` × `h` bytes).
unsigned upload_alpha_pixels(const unsigned char* pixels, int w, int h);

// The reduced copies (mipmap levels) of textures (texture_levels.cpp). All
// calls with a GL context current; the program is shared by the contexts.
struct TextureLevels;
TextureLevels* make_texture_levels();  // null when the driver refuses the shader
void destroy_texture_levels(TextureLevels* levels);
// Levels of a `w` × `h` texture drawn at `scale` (screen pixels a texel)
// that sampling reads, the full size included; at most down to 1 × 1.
int texture_level_count(std::uint32_t w, std::uint32_t h, float scale);
// Makes levels 1 … count − 1 of `tex` from the full size and samples them
// when it is drawn smaller.
void generate_texture_levels(unsigned tex, int count);
// Makes again the part of levels 1 … count − 1 that the rectangle
// (x, y, w, h) of the full size reaches, after it was written; `tw` × `th`
// is the size. Without `levels` (no shader) every level is made whole.
void update_texture_levels(TextureLevels* levels, unsigned tex, std::uint32_t tw, std::uint32_t th, int count,
                           std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

// The running layer's canvas text, made on first use; null without a loop
// (frame.cpp).
CanvasText* canvas_text();
// Pixels per point of the viewport being drawn, else of the main window.
float current_pixels_per_point();

// Pointer shapes: the frame's own one when a screen set it, else the
// toolkit's (cursor.cpp). The toolkit's backend is told to leave the
// pointer alone, so one place decides, after the frame is drawn.
class Cursors {
public:
    Cursors() = default;
    ~Cursors();
    Cursors(const Cursors&) = delete;
    Cursors& operator=(const Cursors&) = delete;
    // After drawing `window`'s frame: `frame_cursor` is the frame's own
    // choice (-1 for none), `toolkit_cursor` the toolkit's. Only the window
    // the pointer is over decides, since the shape is shared by all windows.
    void apply(SDL_Window* window, int frame_cursor, int toolkit_cursor);
    void release();

private:
    std::vector<SDL_Cursor*> m_made;
    int m_applied = -2;
};

// The frame cursor as Cursors::apply takes it: a value of gui::Cursor
// offset past the toolkit's shapes.
int frame_cursor_code(int cursor);

// Files mapped by the process before its first GL context, so that what the
// driver loaded can be told apart (give_back.cpp).
void note_files_before_gl();

}  // namespace gui::detail
