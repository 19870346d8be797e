// The global-shortcut manager on X11: passive key grabs on the root window
// through a connection of its own. Only the manager's thread touches the
// connection; requests travel to it through a queue and an eventfd that wakes
// its poll() next to the connection's socket.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#define XK_MISCELLANY
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/threads.h"
#include "hotkeys/hotkeys.h"
#include "hotkeys/key_codes.h"

namespace hotkeys {

namespace {

// Grabs key combinations from the X server and reports their presses and releases to a handler. A
// caller's request is queued, the thread is woken through the eventfd, and the caller waits on a
// future until the thread has run it. The thread alternates between draining X events, running
// requests and sleeping in poll. Successful grabs are kept by shortcut id, and incoming key events
// are matched against them by keycode and modifier mask. Creation uses the connection before the
// thread starts; from then on it belongs to the thread until the join.
struct Grab {
    // More than one when several keys give the symbol, or when the keypad twin lies on another
    // key.
    std::vector<xcb_keycode_t> codes;
    // Holds no CapsLock or NumLock bit; those are added for each variant when grabbing and removed
    // again when matching.
    std::uint16_t mask = 0;
};

// Alt is taken as Mod1 and Super as Mod4, while NumLock's bit is looked up from the server.
// Ctrl+Shift becomes 4 | 1 = 5.
std::uint16_t x_mask(std::uint8_t mods) {
    std::uint16_t m = 0;
    if (mods & kShift) m |= XCB_MOD_MASK_SHIFT;
    if (mods & kControl) m |= XCB_MOD_MASK_CONTROL;
    if (mods & kAlt) m |= XCB_MOD_MASK_1;
    if (mods & kSuper) m |= XCB_MOD_MASK_4;
    return m;
}

Error x_error(const char* what) { return Error{"", what}; }

}  // namespace

struct Manager::Impl {
    using Request = std::function<void()>;

    Handler handler;
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    xcb_key_symbols_t* syms = nullptr;
    // The modifier bit NumLock sits on, or 0 when no key carries it. Set before the thread starts.
    std::uint16_t numlock = 0;
    int wake_fd = -1;

    std::mutex queue_mutex;
    std::deque<Request> queue;  // guarded by queue_mutex
    bool accepting = true;      // guarded by queue_mutex; false once the thread ends
    bool stopping = false;      // thread only

    std::map<std::uint32_t, Grab> grabs;  // thread only, by shortcut id
    std::thread thread;

    // Also cleans up after a creation that failed halfway, hence the checks. The symbol table was
    // made from the connection, so it goes first. The thread must have been joined by now.
    ~Impl() {
        if (syms) xcb_key_symbols_free(syms);
        if (conn) xcb_disconnect(conn);
        if (wake_fd >= 0) close(wake_fd);
    }

    std::uint16_t mask_of_keysym(xcb_keysym_t keysym) {
        std::uint16_t mask = 0;
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, keysym);
        xcb_get_modifier_mapping_reply_t* map =
            xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
        if (codes && map) {
            const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(map);
            const int per = map->keycodes_per_modifier;
            // The reply is a flat table of eight rows, one per modifier bit, with `per` keycodes
            // each. A NumLock key found in row 4 gives 1 << 4 = 16, which is Mod2.
            for (int mod = 0; mod < 8; ++mod)
                for (int k = 0; k < per; ++k)
                    for (const xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c)
                        if (keys[mod * per + k] == *c) mask |= std::uint16_t(1u << mod);
        }
        std::free(codes);
        std::free(map);
        return mask;
    }

    // X matches a grab's modifiers exactly, so a plain Ctrl grab would miss the press while
    // CapsLock or NumLock is on. With NumLock on 16 the variants are 0, 2, 16 and 18. With no
    // NumLock bit, 0 and 2 simply appear twice.
    std::array<std::uint16_t, 4> lock_variants() const {
        return {0, XCB_MOD_MASK_LOCK, numlock, std::uint16_t(numlock | XCB_MOD_MASK_LOCK)};
    }

    // Any thread: runs `body` on the manager's thread and waits for it.
    Result<void> call(std::function<Result<void>()> body) {
        // Shared because std::function needs a copyable callable and a promise can only be moved.
        auto done = std::make_shared<std::promise<Result<void>>>();
        auto answer = done->get_future();
        {
            // The check and the push share one lock, so a request is either queued before the
            // thread's last drain or refused here.
            std::lock_guard lock(queue_mutex);
            if (!accepting) return x_error("the shortcut thread has ended");
            queue.push_back([done, body = std::move(body)] { done->set_value(body()); });
        }
        wake();
        // Must not be reached from the manager's own thread, for example from the handler: the
        // thread would wait for an answer only it can give.
        return answer.get();
    }

    void wake() {
        // An eventfd adds up what is written, so several wakes before the thread looks merge into
        // one, which suffices because the thread takes the whole queue.
        const std::uint64_t one = 1;
        (void)!write(wake_fd, &one, sizeof one);
    }

    // Covers the same keycodes and lock variants as the grab. The requests are only buffered; the
    // caller flushes.
    void ungrab(const Grab& g) {
        for (xcb_keycode_t code : g.codes)
            for (std::uint16_t v : lock_variants()) xcb_ungrab_key(conn, code, root, std::uint16_t(g.mask | v));
    }

    // Sends the grabs for the whole list first and collects the errors afterwards, then either
    // records them all or takes back everything this call added.
    Result<void> grab_list(std::span<const Shortcut> list) {
        std::vector<std::pair<std::uint32_t, Grab>> added;
        std::vector<xcb_void_cookie_t> cookies;
        for (const Shortcut& s : list) {
            // An id already held counts as done and stays out of `added`, so a later failure in
            // this list does not release it.
            if (grabs.count(s.id)) continue;
            // The lower half of the id is index + 1: 0x60003 gives 3, which is entry 2, KeyC.
            const auto index = s.id & 0xffffu;
            const auto& codes_table = detail::key_codes();
            if (index == 0 || index > codes_table.size() || codes_table[index - 1].keysym == 0) {
                for (auto& [id, g] : added) ungrab(g);
                xcb_flush(conn);
                return x_error("no key symbol for this key");
            }
            Grab g{{}, x_mask(s.modifiers)};
            // The symbol and its twin usually lie on the same key, so a keycode found twice is
            // kept once; otherwise each would be grabbed twice over.
            for (const std::uint32_t keysym : {codes_table[index - 1].keysym, codes_table[index - 1].twin}) {
                if (keysym == 0) continue;
                xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, keysym);
                for (const xcb_keycode_t* c = codes; c && *c != XCB_NO_SYMBOL; ++c)
                    if (std::find(g.codes.begin(), g.codes.end(), *c) == g.codes.end()) g.codes.push_back(*c);
                std::free(codes);
            }
            if (g.codes.empty()) {
                for (auto& [id, other] : added) ungrab(other);
                xcb_flush(conn);
                return x_error("no key on this keyboard gives that key symbol");
            }
            for (xcb_keycode_t code : g.codes)
                for (std::uint16_t v : lock_variants())
                    cookies.push_back(xcb_grab_key_checked(conn, 1, root, std::uint16_t(g.mask | v), code,
                                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            added.emplace_back(s.id, std::move(g));
        }
        // Every cookie is checked even after an error, so a combination held by another client is
        // noticed whatever else failed. An access error is the server's answer for that case.
        bool taken = false, failed = false;
        for (xcb_void_cookie_t c : cookies)
            if (xcb_generic_error_t* e = xcb_request_check(conn, c)) {
                (e->error_code == XCB_ACCESS ? taken : failed) = true;
                std::free(e);
            }
        // On a broken connection the checks above return no error, which would pass for success.
        if (xcb_connection_has_error(conn)) failed = true;
        if (taken || failed) {
            // Our own grabs of this request go again; another client's stay its own.
            for (auto& [id, g] : added) ungrab(g);
            xcb_flush(conn);
            return taken ? Error{"hotkeys.problem.taken_elsewhere", "combination grabbed by another client"}
                         : x_error("the X server refused the grab");
        }
        // Recorded only once every grab has succeeded.
        for (auto& [id, g] : added) grabs[id] = std::move(g);
        return {};
    }

    // An unknown id makes the result an error but does not stop the rest of the list from being
    // released.
    Result<void> ungrab_list(std::span<const Shortcut> list) {
        bool unknown = false;
        for (const Shortcut& s : list) {
            auto it = grabs.find(s.id);
            if (it == grabs.end()) {
                unknown = true;
                continue;
            }
            ungrab(it->second);
            grabs.erase(it);
        }
        xcb_flush(conn);
        if (unknown) return x_error("shortcut not registered");
        return {};
    }

    void dispatch(const xcb_generic_event_t* ev) {
        // The top bit only flags events made with SendEvent, so it is masked off before the type
        // is compared.
        const std::uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(ev);
            // Leaves just the modifiers that count. Ctrl with NumLock on 16 and the left mouse
            // button down arrives as 4 + 16 + 256 = 276 and becomes 4, which equals the mask of a
            // Ctrl shortcut.
            const std::uint16_t held = k->state & std::uint16_t(~(XCB_MOD_MASK_LOCK | numlock)) & 0xff;
            for (const auto& [id, g] : grabs)
                if (g.mask == held)
                    for (xcb_keycode_t code : g.codes)
                        if (code == k->detail && handler) handler({id, type == XCB_KEY_PRESS});
        } else if (type == XCB_MAPPING_NOTIFY) {
            // Brings the symbol table up to date, so later grabs look up keycodes in the new
            // keyboard map.
            xcb_refresh_keyboard_mapping(syms, reinterpret_cast<xcb_mapping_notify_event_t*>(const_cast<xcb_generic_event_t*>(ev)));
        }
    }

    void run() {
        const int xfd = xcb_get_file_descriptor(conn);
        while (!stopping) {
            // Events may already sit in the connection's queue, read while a
            // request waited for its answer.
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
                dispatch(ev);
                std::free(ev);
            }
            if (xcb_connection_has_error(conn)) break;
            std::deque<Request> work;
            {
                std::lock_guard lock(queue_mutex);
                work.swap(queue);
            }
            // Runs without the lock, so other threads can queue requests meanwhile.
            for (Request& r : work) r();
            // Waiting for a grab's answer may have read key events into xcb's own queue, where
            // poll() on the socket would not show them. Going round again hands them out before
            // sleeping.
            if (stopping || !work.empty()) continue;
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            // A signal only interrupts the wait; other failures end the thread.
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            // Reading sets the counter back to zero; otherwise poll() would return at once every
            // time.
            if (fds[1].revents & POLLIN) {
                std::uint64_t n;
                (void)!read(wake_fd, &n, sizeof n);
            }
        }
        for (const auto& [id, g] : grabs) ungrab(g);
        grabs.clear();
        xcb_flush(conn);
        // Requests that arrive from now on fail at once; queued ones still get
        // an answer, so no caller waits forever.
        std::deque<Request> rest;
        {
            // Closing the queue and taking its rest under one lock leaves no gap in which a
            // request could be added and never answered.
            std::lock_guard lock(queue_mutex);
            accepting = false;
            rest.swap(queue);
        }
        for (Request& r : rest) r();
    }
};

Manager::Manager(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Manager::~Manager() {
    if (!m_impl) return;
    // The stop flag is set through a request, so only the thread touches it and it needs no lock.
    // If the thread has already ended, the call fails at once and the join returns.
    if (m_impl->thread.joinable()) {
        (void)m_impl->call([impl = m_impl.get()]() -> Result<void> {
            impl->stopping = true;
            return {};
        });
        // Comes before the members are destroyed, because the thread uses the connection and the
        // symbol table to its end.
        m_impl->thread.join();
    }
}

Result<std::unique_ptr<Manager>> Manager::create(Handler handler) {
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    impl->conn = xcb_connect(nullptr, nullptr);
    if (!impl->conn || xcb_connection_has_error(impl->conn)) return x_error("cannot connect to the X server");
    const xcb_setup_t* setup = xcb_get_setup(impl->conn);
    impl->root = xcb_setup_roots_iterator(setup).data->root;
    impl->syms = xcb_key_symbols_alloc(impl->conn);
    if (!impl->syms) return x_error("cannot read the keyboard mapping");
    // Needs a round trip on the connection, so it has to come before the thread takes that over.
    impl->numlock = impl->mask_of_keysym(XK_Num_Lock);
    impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) return x_error("cannot create an eventfd");
    // Joined when the manager is dropped.
    auto thread = core::start_thread(core::ThreadRole::Hotkeys, [p = impl.get()] { p->run(); });
    if (!thread) return x_error("cannot start the shortcut thread");
    impl->thread = std::move(*thread);
    // Moving the pointer leaves the Impl where it is, so the address the running thread holds
    // stays valid.
    return std::unique_ptr<Manager>(new Manager(std::move(impl)));
}

Result<void> Manager::register_all(std::span<const Shortcut> shortcuts) {
    std::vector<Shortcut> list(shortcuts.begin(), shortcuts.end());
    return m_impl->call([impl = m_impl.get(), list] { return impl->grab_list(list); });
}

Result<void> Manager::unregister_all(std::span<const Shortcut> shortcuts) {
    std::vector<Shortcut> list(shortcuts.begin(), shortcuts.end());
    return m_impl->call([impl = m_impl.get(), list] { return impl->ungrab_list(list); });
}

Result<void> Manager::register_one(const Shortcut& shortcut) { return register_all(std::span(&shortcut, 1)); }
Result<void> Manager::unregister_one(const Shortcut& shortcut) { return unregister_all(std::span(&shortcut, 1)); }

}  // namespace hotkeys
