/*
 * Maps a screen's or the toolkit's pointer choice to one code and passes it to SDL only when it
 * changes; system cursors are made on first use and kept until release().
 */
#include "gui/cursor.h"

#include <SDL.h>

#include "gui/layer_detail.h"

namespace gui::detail {
namespace {

// Codes: the toolkit's shapes 0 .. 8 (arrow, text input, resize all, N-S,
// E-W, NE-SW, NW-SE, hand, not allowed), then the crosshair; -1 hides.
constexpr int kCrosshair = 9;
// Indexed by code, so the order is fixed: kCrosshair, 9, must find the tenth entry.
constexpr SDL_SystemCursor kSystem[] = {
    SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_SIZEALL,
    SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENESW,
    SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_HAND,   SDL_SYSTEM_CURSOR_NO,
    SDL_SYSTEM_CURSOR_CROSSHAIR,
};
constexpr int kCodes = int(sizeof kSystem / sizeof kSystem[0]);

}  // namespace

int frame_cursor_code(int cursor) {
    switch (Cursor(cursor)) {
        case Cursor::Arrow: return 0;
        case Cursor::Text: return 1;
        case Cursor::Hand: return 7;
        case Cursor::Crosshair: return kCrosshair;
    }
    return 0;
}

Cursors::~Cursors() { release(); }

void Cursors::release() {
    for (SDL_Cursor* c : m_made)
        if (c) SDL_FreeCursor(c);
    m_made.clear();
    // -2 is neither a shape nor the hidden -1, so the next apply() sets the pointer again.
    m_applied = -2;
}

void Cursors::apply(SDL_Window* window, int frame_cursor, int toolkit_cursor) {
    // Leaves m_applied alone, since nothing was set.
    if (!window || SDL_GetMouseFocus() != window) return;
    // Frame 9 over toolkit 1 gives 9; frame -1 gives 1.
    int code = frame_cursor >= 0 ? frame_cursor : toolkit_cursor;
    if (code >= kCodes) code = 0;
    if (code == m_applied) return;
    m_applied = code;
    if (code < 0) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    if (m_made.empty()) m_made.assign(std::size_t(kCodes), nullptr);
    // If creation fails the slot stays null and the previous shape remains.
    if (!m_made[std::size_t(code)]) m_made[std::size_t(code)] = SDL_CreateSystemCursor(kSystem[code]);
    if (m_made[std::size_t(code)]) SDL_SetCursor(m_made[std::size_t(code)]);
    SDL_ShowCursor(SDL_ENABLE);
}

}  // namespace gui::detail
