// Typed text under X11 as the keyboard map was at each press (see the header).
//
// The watch's connection gets every map change (MappingNotify) and the
// presses of our windows in the server's order. On each change it asks for
// the changed keys at once. An event carries the number of the last request
// of its connection the server had carried out when it sent the event, so
// the answer to request S is the map after every change numbered below S
// and before any numbered S or more: it is the map of the presses after the
// last change below S. A press after an earlier change (the watch asked too
// late: a tool takes a spare key's meaning back a few milliseconds after its
// press) finds its key's meaning among the changes the RECORD extension
// reports with the server's time; without the extension it keeps the
// windowing layer's text.
//
// The windowing layer hands every X event to its event filter before it
// handles it (SDL_SYSWMEVENT): at a press, the filter asks the watch for the
// press's text, then puts it in place of the text the windowing layer makes
// of the same press, or adds it when that made none.
//
// [SECTION] Key meanings
// [SECTION] The watch
// [SECTION] Starting and stopping, and the recorded changes
// [SECTION] Questions of the UI thread
// [SECTION] The watch's thread
// [SECTION] The windowing layer's side (UI thread)

#include "gui/x11_text_input.h"

#include "core/threads.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace gui::detail {
namespace {

// [SECTION] Key meanings ----------------------------------------------------------

using Clock = std::chrono::steady_clock;

// A key given another meaning this shortly before its press is a typing
// tool's spare key; a change of more keys than kSpareKeys is a new layout,
// whose presses afterwards keep the windowing layer's text (and its input
// method and dead keys).
constexpr auto kRemapRecent = std::chrono::seconds(2);
constexpr int kSpareKeys = 4;
// The longest the UI thread waits for the watch to have read a press.
constexpr auto kPressWait = std::chrono::milliseconds(500);
constexpr std::size_t kKeptPresses = 128;
// How long a recorded change of a key is kept after a later one, in the
// server's milliseconds: as long as a press counts its key as remapped.
constexpr std::int32_t kRecordedFor = std::chrono::milliseconds(kRemapRecent).count();

// A broken display is the windowing layer's to report: a connection of the
// watch just stops (Xlib would otherwise end the process).
void keep_running(Display*, void*) {}

// `a` was numbered before `b` (the numbers wrap).
bool before(std::uint32_t a, std::uint32_t b) { return std::int32_t(a - b) < 0; }

using Keysyms = std::vector<xcb_keysym_t>;

// The text of a key with these keysyms pressed in `state`, as the server's
// keyboard extension gives it to the windowing layer: a lone lower-case
// letter gives its capital with Shift or Caps Lock, any other lone keysym
// itself at every level.
std::string text_of_keysyms(const Keysyms& syms, std::uint16_t state) {
    auto at = [&](std::size_t i) { return i < syms.size() ? syms[i] : xcb_keysym_t(0); };
    std::size_t group = (state >> 13) & 3;
    if (at(2 * group) == 0 && at(2 * group + 1) == 0) group = 0;
    const xcb_keysym_t lower = at(2 * group);
    xcb_keysym_t upper = at(2 * group + 1);
    if (upper == 0) upper = xkb_keysym_to_lower(lower) == lower ? xkb_keysym_to_upper(lower) : lower;
    const bool letter = upper != lower && xkb_keysym_to_upper(lower) == upper;
    bool second = (state & XCB_MOD_MASK_SHIFT) != 0;
    if (letter && (state & XCB_MOD_MASK_LOCK)) second = !second;
    const xcb_keysym_t sym = second ? upper : lower;
    char buf[8] = {};
    if (sym == 0 || xkb_keysym_to_utf8(sym, buf, sizeof buf) <= 0) return {};
    const auto first = static_cast<unsigned char>(buf[0]);
    if (first < 0x20 || first == 0x7f) return {};  // control characters are keys, not text
    return buf;
}

// [SECTION] The watch -------------------------------------------------------------

struct Press {
    xcb_timestamp_t time = 0;
    xcb_keycode_t key = 0;
    bool remapped = false;            // its key changed meaning shortly before, or since
    std::optional<std::string> text;  // none: the map at the press is not known
};

// The thread following the map on its own connection.
class Watch {
public:
    Watch() = default;
    ~Watch() { stop(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    bool start(const char* display);
    // Reads the key presses of `window` from now on.
    void select(xcb_window_t window);
    // The text of the press at `time` of `key` as the map was then, or none
    // when the windowing layer's own text holds. Blocks until the watch has
    // read that far (kPressWait at most).
    std::optional<std::string> text_of(xcb_timestamp_t time, xcb_keycode_t key);
    void stop();

private:
    struct Answer {
        std::uint32_t sequence = 0;
        int first = 0;
        std::vector<Keysyms> keys;
        bool holds(int first_key, int count) const {
            return first_key >= first && first_key + count <= first + int(keys.size());
        }
    };

    void run();
    void read_events(bool queued_only);
    void handle(const xcb_generic_event_t& e);
    void keys_changed(const xcb_mapping_notify_event_t& e, std::uint32_t sequence);
    void key_pressed(const xcb_key_press_event_t& e);
    void ask(int first, int count);
    void apply_answer(int first, int count);
    bool changed_again_before(int key, std::uint32_t sequence) const;
    void wake_locked();
    void start_record(const char* display);
    void stop_record();
    static void on_record(XPointer self, XRecordInterceptData* data);
    std::optional<std::string> recorded_text(xcb_keycode_t key, xcb_timestamp_t time, std::uint16_t state);

    xcb_connection_t* m_conn = nullptr;
    int m_wake = -1;
    std::thread m_thread;

    std::mutex m_mutex;  // guards the presses and the counts below it
    std::condition_variable m_cv;
    std::deque<Press> m_presses;  // read, not asked for yet
    std::uint64_t m_syncs_wanted = 0, m_syncs_done = 0;
    bool m_stopping = false, m_ended = false;

    // The thread's own.
    std::deque<xcb_generic_event_t*> m_events;  // read, not handled yet, in the server's order
    std::optional<Answer> m_answer;             // the last one
    std::array<Keysyms, 256> m_keys;
    std::array<bool, 256> m_known{};
    std::array<std::optional<Clock::time_point>, 256> m_remapped_at;

    // The spare keys' changes as the server carried them out, with its time
    // (the RECORD extension): for a press whose key changed again before the
    // watch could ask. Null without the extension.
    struct Change {
        xcb_timestamp_t time = 0;
        Keysyms keys;
    };
    Display* m_record_control = nullptr;
    Display* m_record_data = nullptr;  // the thread's own
    bool m_recording = false;          // the thread's own: the data connection still delivers
    XRecordContext m_record = 0;
    std::array<std::deque<Change>, 256> m_changes;
};

// [SECTION] Starting and stopping, and the recorded changes -----------------------

bool Watch::start(const char* display) {
    m_conn = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(m_conn)) {
        xcb_disconnect(m_conn);
        m_conn = nullptr;
        return false;
    }
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        xcb_disconnect(m_conn);
        m_conn = nullptr;
        return false;
    }
    start_record(display);
    // Joined by stop().
    auto t = core::start_thread(core::ThreadRole::KeyMaps, [this] { run(); });
    if (!t) {
        stop_record();
        close(m_wake);
        m_wake = -1;
        xcb_disconnect(m_conn);
        m_conn = nullptr;
        return false;
    }
    m_thread = std::move(*t);
    return true;
}

void Watch::start_record(const char* display) {
    m_record_control = XOpenDisplay(display);
    m_record_data = XOpenDisplay(display);
    for (Display* d : {m_record_control, m_record_data})
        if (d) XSetIOErrorExitHandler(d, keep_running, nullptr);
    int major = 0, minor = 0;
    if (m_record_control && m_record_data && XRecordQueryVersion(m_record_control, &major, &minor)) {
        if (XRecordRange* range = XRecordAllocRange()) {
            range->core_requests.first = range->core_requests.last = X_ChangeKeyboardMapping;
            XRecordClientSpec clients = XRecordAllClients;
            m_record = XRecordCreateContext(m_record_control, XRecordFromServerTime, &clients, 1, &range, 1);
            XFree(range);
            XSync(m_record_control, False);
            m_recording = m_record && XRecordEnableContextAsync(m_record_data, m_record, on_record,
                                                                reinterpret_cast<XPointer>(this));
            if (m_recording) return;
        }
    }
    stop_record();
}

void Watch::stop_record() {
    if (m_record && m_record_control) {
        XRecordDisableContext(m_record_control, m_record);
        XRecordFreeContext(m_record_control, m_record);
        XSync(m_record_control, False);
    }
    m_record = 0;
    m_recording = false;
    if (m_record_data) XCloseDisplay(m_record_data);
    if (m_record_control) XCloseDisplay(m_record_control);
    m_record_data = m_record_control = nullptr;
}

void Watch::on_record(XPointer self, XRecordInterceptData* d) {
    auto& w = *reinterpret_cast<Watch*>(self);
    const unsigned char* b = d->data;
    const std::size_t bytes = std::size_t(d->data_len) * 4;
    if (d->category == XRecordFromClient && !d->client_swapped && bytes >= 8 && b[0] == X_ChangeKeyboardMapping) {
        const int count = b[1], first = b[4], per = b[5];
        for (int k = 0; k < count && first + k < 256 && 8 + std::size_t(k + 1) * per * 4 <= bytes; ++k) {
            Change c;
            c.time = xcb_timestamp_t(d->server_time);
            for (int i = 0; i < per; ++i) {
                std::uint32_t sym = 0;
                std::memcpy(&sym, b + 8 + (std::size_t(k) * per + i) * 4, 4);
                c.keys.push_back(sym);
            }
            while (!c.keys.empty() && c.keys.back() == 0) c.keys.pop_back();
            auto& changes = w.m_changes[first + k];
            changes.push_back(std::move(c));
            // Kept by age, not by count: a watch behind by a whole typed line
            // has read that line's changes already when it comes to its
            // first press, and needs the change before that press.
            while (std::int32_t(changes.back().time - changes.front().time) > kRecordedFor) changes.pop_front();
        }
    }
    XRecordFreeData(d);
}

std::optional<std::string> Watch::recorded_text(xcb_keycode_t key, xcb_timestamp_t time, std::uint16_t state) {
    if (!m_recording) return std::nullopt;
    // The change before the press was recorded before the press was sent.
    XRecordProcessReplies(m_record_data);
    // In force: the last change of an earlier millisecond, unless one of the
    // press's own gave the key a meaning (a tool gives it, presses, and takes
    // it back later); with two in that millisecond the order is unknown.
    const Change* earlier = nullptr;
    const Change* same = nullptr;
    for (const Change& c : m_changes[key]) {
        const auto d = std::int32_t(c.time - time);
        if (d < 0) {
            earlier = &c;
        } else if (d == 0) {
            if (same) return std::nullopt;
            same = &c;
        }
    }
    const Change* in_force = same && !same->keys.empty() ? same : earlier;
    if (!in_force) return std::nullopt;
    return text_of_keysyms(in_force->keys, state);
}

void Watch::stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        wake_locked();
    }
    m_thread.join();
    for (xcb_generic_event_t* e : m_events) std::free(e);
    m_events.clear();
    xcb_disconnect(m_conn);
    m_conn = nullptr;
    stop_record();
    close(m_wake);
    m_wake = -1;
}

void Watch::wake_locked() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
}

// [SECTION] Questions of the UI thread --------------------------------------------

void Watch::select(xcb_window_t window) {
    const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(m_conn, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_conn);
}

std::optional<std::string> Watch::text_of(xcb_timestamp_t time, xcb_keycode_t key) {
    std::unique_lock lock(m_mutex);
    auto find = [&] {
        return std::find_if(m_presses.begin(), m_presses.end(),
                            [&](const Press& p) { return p.time == time && p.key == key; });
    };
    auto it = find();
    if (it == m_presses.end() && !m_ended) {
        // Not read yet: the watch reads what the server sent so far.
        const std::uint64_t want = ++m_syncs_wanted;
        wake_locked();
        m_cv.wait_for(lock, kPressWait,
                      [&] { return (it = find()) != m_presses.end() || m_syncs_done >= want || m_ended; });
    }
    if (it == m_presses.end()) return std::nullopt;
    Press p = std::move(*it);
    // Presses before it were never asked for (an input method took them).
    m_presses.erase(m_presses.begin(), it + 1);
    if (!p.remapped) return std::nullopt;
    return p.text;
}

// [SECTION] The watch's thread ----------------------------------------------------

void Watch::run() {
    const xcb_setup_t* setup = xcb_get_setup(m_conn);
    ask(setup->min_keycode, setup->max_keycode - setup->min_keycode + 1);
    apply_answer(setup->min_keycode, setup->max_keycode - setup->min_keycode + 1);
    std::uint64_t synced = 0;
    for (;;) {
        while (!m_events.empty()) {
            xcb_generic_event_t* e = m_events.front();
            m_events.pop_front();
            handle(*e);
            std::free(e);
        }
        {
            std::lock_guard lock(m_mutex);
            m_syncs_done = synced;
        }
        m_cv.notify_all();

        pollfd fds[3] = {{xcb_get_file_descriptor(m_conn), POLLIN, 0},
                         {m_wake, POLLIN, 0},
                         {m_recording ? ConnectionNumber(m_record_data) : -1, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) m_recording = false;
        if (m_recording) XRecordProcessReplies(m_record_data);
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(m_wake, &count, sizeof count);
        std::uint64_t wanted = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) break;
            wanted = m_syncs_wanted;
        }
        if (xcb_connection_has_error(m_conn)) break;
        read_events(false);
        if (wanted != synced) {
            // Whatever the server sent before this answer is read with it.
            std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
            read_events(true);
            synced = wanted;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_cv.notify_all();
}

void Watch::read_events(bool queued_only) {
    while (xcb_generic_event_t* e = queued_only ? xcb_poll_for_queued_event(m_conn) : xcb_poll_for_event(m_conn))
        m_events.push_back(e);
}

void Watch::handle(const xcb_generic_event_t& e) {
    switch (e.response_type & 0x7f) {
        case XCB_MAPPING_NOTIFY:
            keys_changed(reinterpret_cast<const xcb_mapping_notify_event_t&>(e), e.full_sequence);
            break;
        case XCB_KEY_PRESS: key_pressed(reinterpret_cast<const xcb_key_press_event_t&>(e)); break;
        default: break;  // errors of windows gone meanwhile among them
    }
}

void Watch::keys_changed(const xcb_mapping_notify_event_t& e, std::uint32_t sequence) {
    if (e.request != XCB_MAPPING_KEYBOARD) return;
    const int first = e.first_keycode, count = e.count;
    {
        std::lock_guard lock(m_mutex);
        for (Press& p : m_presses)
            if (p.key >= first && p.key < first + count) p.remapped = true;
    }
    if (count <= kSpareKeys)
        for (int k = first; k < first + count && k < 256; ++k) m_remapped_at[k] = Clock::now();
    if (!m_answer || !before(sequence, m_answer->sequence) || !m_answer->holds(first, count)) ask(first, count);
    apply_answer(first, count);
}

void Watch::key_pressed(const xcb_key_press_event_t& e) {
    Press p;
    p.time = e.time;
    p.key = e.detail;
    const auto& at = m_remapped_at[e.detail];
    p.remapped = at && Clock::now() - *at < kRemapRecent;
    if (m_known[e.detail]) p.text = text_of_keysyms(m_keys[e.detail], e.state);
    else if (p.remapped) p.text = recorded_text(e.detail, e.time, e.state);
    {
        std::lock_guard lock(m_mutex);
        m_presses.push_back(std::move(p));
        if (m_presses.size() > kKeptPresses) m_presses.pop_front();
    }
    m_cv.notify_all();
}

void Watch::ask(int first, int count) {
    const auto cookie = xcb_get_keyboard_mapping(m_conn, xcb_keycode_t(first), std::uint8_t(count));
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(m_conn, cookie, nullptr);
    read_events(true);
    m_answer.reset();
    if (!r) return;
    Answer a;
    a.sequence = cookie.sequence;
    a.first = first;
    const int per = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    for (int k = 0; k < count && (k + 1) * per <= xcb_get_keyboard_mapping_keysyms_length(r); ++k) {
        Keysyms key(syms + k * per, syms + (k + 1) * per);
        while (!key.empty() && key.back() == 0) key.pop_back();
        a.keys.push_back(std::move(key));
    }
    std::free(r);
    m_answer = std::move(a);
}

void Watch::apply_answer(int first, int count) {
    for (int k = first; k < first + count && k < 256; ++k) {
        m_known[k] = m_answer && m_answer->holds(k, 1) && !changed_again_before(k, m_answer->sequence);
        if (m_known[k]) m_keys[k] = m_answer->keys[k - m_answer->first];
    }
}

bool Watch::changed_again_before(int key, std::uint32_t sequence) const {
    return std::any_of(m_events.begin(), m_events.end(), [&](const xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_MAPPING_NOTIFY || !before(e->full_sequence, sequence)) return false;
        const auto& m = *reinterpret_cast<const xcb_mapping_notify_event_t*>(e);
        return m.request == XCB_MAPPING_KEYBOARD && key >= m.first_keycode && key < m.first_keycode + m.count;
    });
}

// [SECTION] The windowing layer's side (UI thread) ------------------------------

struct Typing {
    Watch watch;
    bool in_press = false;            // the windowing layer is handling a press whose text is ours
    std::optional<std::string> text;  // ours, not handed on yet
    bool pushing = false;             // the filter lets our own event pass
};
// Read by the event filter, which also runs on threads pushing wake events.
std::atomic<Typing*> g_typing{nullptr};

void hand_on(Typing& t) {
    t.in_press = false;
    const std::optional<std::string> text = std::exchange(t.text, std::nullopt);
    if (!text || text->empty() || SDL_EventState(SDL_TEXTINPUT, SDL_QUERY) != SDL_ENABLE) return;
    SDL_Event e{};
    e.text.type = SDL_TEXTINPUT;
    SDL_Window* focus = SDL_GetKeyboardFocus();
    e.text.windowID = focus ? SDL_GetWindowID(focus) : 0;
    std::strncpy(e.text.text, text->c_str(), sizeof e.text.text - 1);
    t.pushing = true;
    SDL_PushEvent(&e);
    t.pushing = false;
}

}  // namespace

int typed_text_filter(SDL_Event* e) {
    Typing* t = g_typing.load();
    if (!t) return 1;
    if (e->type == SDL_SYSWMEVENT) {
        // The event after a press: the press's text is in the queue before it.
        hand_on(*t);
        const XEvent& xe = e->syswm.msg->msg.x11.event;
        if (xe.type == KeyPress && xe.xkey.keycode != 0) {  // 0: an input method's own
            t->text = t->watch.text_of(xe.xkey.time, xcb_keycode_t(xe.xkey.keycode));
            t->in_press = t->text.has_value();
        }
        return 0;
    }
    if (e->type == SDL_TEXTINPUT && t->in_press && !t->pushing) {
        // The windowing layer's text of the press, read from a later map.
        if (!t->text || t->text->empty()) {
            t->text.reset();
            return 0;
        }
        std::memset(e->text.text, 0, sizeof e->text.text);
        std::strncpy(e->text.text, t->text->c_str(), sizeof e->text.text - 1);
        t->text.reset();
    }
    return 1;
}

void watch_typed_text(SDL_Window* window) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!window || !SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) return;
    Typing* t = g_typing.load();
    if (!t) {
        auto fresh = std::make_unique<Typing>();
        if (!fresh->watch.start(DisplayString(wm.info.x11.display))) return;
        t = fresh.release();
        g_typing.store(t);
    }
    // The window must exist on the server before the watch asks for its keys.
    XSync(wm.info.x11.display, False);
    t->watch.select(std::uint32_t(wm.info.x11.window));
}

void flush_typed_text() {
    if (Typing* t = g_typing.load()) hand_on(*t);
}

void stop_typed_text() {
    Typing* t = g_typing.load();
    if (!t) return;
    g_typing.store(nullptr);
    delete t;
}

}  // namespace gui::detail
