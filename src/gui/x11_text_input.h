#pragma once
// Typed text under X11 as the keyboard map was when each key was pressed.
//
// Tools that type letters missing from the layout (on-screen keyboards,
// auto-type, `xdotool type`) give a spare key each letter's meaning, press
// it and take the meaning back at once. The windowing layer turns a press
// into text only when it handles it, with the map it has then: after a slow
// frame that is the next letter's or none, and letters are swapped or lost.
// A thread of its own follows the map on a second connection as the server
// changes it, with the changes the server reports through its RECORD
// extension, and reads each press there too; a press whose key changed
// meaning shortly before or since gets its text from the map of its moment.
// Every other press keeps the windowing layer's text (input methods,
// compose and dead keys).

struct SDL_Window;
union SDL_Event;

namespace gui::detail {

// Watches the presses of `window` (an X11 window; nothing elsewhere),
// starting the watch on its display the first time. UI thread.
void watch_typed_text(SDL_Window* window);
// Hands on the text of a press whose own text the windowing layer did not
// give; call after taking in its events. UI thread.
void flush_typed_text();
// Ends the watch, once the event filter is removed; before the windowing
// layer closes. UI thread.
void stop_typed_text();
// The watch's part of the event filter: 0 drops the event. Any thread.
int typed_text_filter(SDL_Event* e);

}  // namespace gui::detail
