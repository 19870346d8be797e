// The X11 clipboard handle: the program owns CLIPBOARD itself.
//
// [SECTION] Connections, atoms, event waits
// [SECTION] Serving thread (owner side: TARGETS, TIMESTAMP, image/png, INCR)
// [SECTION] Reading side (pastes from other owners)
// [SECTION] Handle
//
// The owner side runs on its own thread and connection so several readers
// are served in turn while the worker does other jobs; a reader that stops
// fetching the pieces of a large picture is dropped after a time-out. The
// reading side is bounded by one deadline, so an owner that never answers
// cannot hold the worker.

#include "clipboard/x11_clipboard.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/threads.h"
#include "output/image_codec.h"

namespace clipboard::detail {

// Owns the CLIPBOARD selection and reads it from other owners, over two separate X connections. A
// copy starts in set_image, which leaves an offer in State and wakes the serving thread; Server
// obtains a server time, takes the selection and posts the answer set_image waits for, then serves
// requests from other programs. A paste runs in get_image on the caller's thread: our own picture
// comes straight from State, another owner's through Reader. State's mutex guards the offer, its
// answer and the owned picture. The destructor has to join the thread before State closes the
// connections it uses.
std::string unknown_failure(const std::string& what) {
    return "Unknown error while interacting with the clipboard: " + what;
}

namespace {

using Clock = std::chrono::steady_clock;

// [SECTION] Connections, atoms, event waits

// Nothing pasted may grow past this, whatever an owner announces or streams.
constexpr std::size_t MAX_PASTE_BYTES = std::size_t(256) << 20;

// Filled by open before the serving thread starts and not changed afterwards, so both threads read
// it without a lock. Atoms belong to the X server, so those interned over one connection hold on
// the other too.
struct Atoms {
    xcb_atom_t clipboard = XCB_NONE, targets = XCB_NONE, timestamp = XCB_NONE, incr = XCB_NONE,
               png = XCB_NONE, atom = XCB_ATOM_ATOM, integer = XCB_ATOM_INTEGER, stamp = XCB_NONE,
               paste = XCB_NONE;
    // Further image types the decoders read, in the order a paste tries them.
    std::vector<xcb_atom_t> other_images;
};

// Waits for one round trip. The 0 asks the server to create a missing atom, so XCB_NONE means the
// request failed, not that the name is new.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
    if (r == nullptr) return XCB_NONE;
    xcb_atom_t a = r->atom;
    std::free(r);
    return a;
}

// The window is never mapped; it only gives a selection an owner or a property a place to live.
// Property events are selected because the owner side gets its server time from them and the
// reading side learns of INCR pieces.
xcb_window_t make_window(xcb_connection_t* c) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen == nullptr) return XCB_NONE;
    xcb_window_t w = xcb_generate_id(c);
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    return w;
}

// xcb allocates events with malloc, so they need free rather than delete.
struct EventDeleter {
    void operator()(xcb_generic_event_t* e) const { std::free(e); }
};
using Event = std::unique_ptr<xcb_generic_event_t, EventDeleter>;

// Drops the top bit, which marks events sent by another client. A SelectionNotify from an owner
// arrives as 159 (31 + 128) and has to compare equal to 31.
std::uint8_t type_of(const Event& e) { return e->response_type & 0x7f; }

// The next event before `deadline`; empty on time-out or a broken connection.
Event wait_event(xcb_connection_t* c, Clock::time_point deadline) {
    for (;;) {
        // The queue is checked before sleeping: waiting for a reply may already have read events
        // off the socket, and poll would not report those.
        if (xcb_generic_event_t* e = xcb_poll_for_event(c)) return Event(e);
        if (xcb_connection_has_error(c)) return nullptr;
        // Rounded down to whole milliseconds, so less than one millisecond left already counts as
        // a time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return nullptr;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        (void)poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
}

// Empty means the request failed, while a value of XCB_NONE means nobody owns the selection.
// get_image gives these two different errors.
std::optional<xcb_window_t> selection_owner(xcb_connection_t* c, xcb_atom_t selection) {
    auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (r == nullptr) return std::nullopt;
    xcb_window_t w = r->owner;
    std::free(r);
    return w;
}

}  // namespace

// Once the thread runs, `serve` is used by the serving thread and `read` by the caller, so neither
// takes events meant for the other. The window ids, piece size and atoms stay as open set them.
struct X11Clipboard::State {
    Options options;
    Atoms atoms;

    xcb_connection_t* serve = nullptr;
    xcb_window_t serve_window = XCB_NONE;
    std::size_t piece = 0;
    int wake_fd = -1;
    std::thread thread;

    xcb_connection_t* read = nullptr;
    xcb_window_t read_window = XCB_NONE;

    // One picture in two forms: `image` answers our own pastes without decoding, `png` is what
    // other programs receive.
    struct Offer {
        SharedImage image;
        Bytes png;
        std::uint64_t id = 0;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Offer> pending;                           // guarded by mutex
    std::optional<std::pair<std::uint64_t, bool>> answered; // guarded by mutex: offer id, owned
    SharedImage current;                                    // guarded by mutex: what we own
    // Ids tell a late answer from the current one. If offer 4 timed out and its answer arrives
    // while set_image waits for 5, the wait goes on.
    std::uint64_t next_id = 0;                              // guarded by mutex
    bool stop = false;                                      // guarded by mutex
    std::atomic<bool> broken{false};

    // Also cleans up when open gives up half way. xcb_connect returns an object even for a failed
    // connection, and that too must be disconnected.
    ~State() {
        if (wake_fd >= 0) ::close(wake_fd);
        if (serve != nullptr) xcb_disconnect(serve);
        if (read != nullptr) xcb_disconnect(read);
    }

    // Several wakes before the thread reads merge into one counter value. Nothing is lost, since
    // step looks at `stop` and `pending`, not at the count.
    void wake() const {
        std::uint64_t one = 1;
        ssize_t n = write(wake_fd, &one, sizeof one);
        (void)n;
    }

    void serve_loop();
};

// [SECTION] Serving thread (owner side: TARGETS, TIMESTAMP, image/png, INCR)

namespace {

// Holds its own reference to the PNG, so a reader part way through gets the rest of the same
// picture even after a newer copy or the loss of the selection.
struct Transfer {
    Bytes data;
    std::size_t offset = 0;
    Clock::time_point last;
};
using TransferKey = std::pair<xcb_window_t, xcb_atom_t>;

// Lives on the serving thread's stack. Its own members need no lock; only the State fields shared
// with set_image and get_image do.
class Server {
public:
    explicit Server(X11Clipboard::State& s) : m_s(s), m_c(s.serve), m_a(s.atoms) {}

    // Returns false when the loop must end (stop asked or connection lost).
    bool step() {
        while (Event e = Event(xcb_poll_for_event(m_c))) handle(e);
        // Answers queued by handle must leave xcb's buffer before the thread sleeps, or their
        // requestors would wait for the next wake-up.
        xcb_flush(m_c);
        if (xcb_connection_has_error(m_c)) return false;
        expire();

        pollfd p[2] = {{xcb_get_file_descriptor(m_c), POLLIN, 0}, {m_s.wake_fd, POLLIN, 0}};
        (void)poll(p, 2, poll_timeout_ms());
        if (p[1].revents & POLLIN) {
            std::uint64_t n = 0;
            // Resets the eventfd counter; otherwise poll would return at once each time.
            ssize_t r = ::read(m_s.wake_fd, &n, sizeof n);
            (void)r;
            std::lock_guard lock(m_s.mutex);
            if (m_s.stop) return false;
            if (m_s.pending) {
                // A real server time for SetSelectionOwner comes from a
                // zero-length append to our own window.
                m_awaiting = std::move(m_s.pending);
                // A moved-from optional still counts as filled, so without this the next wake-up
                // would take an emptied offer.
                m_s.pending.reset();
                xcb_change_property(m_c, XCB_PROP_MODE_APPEND, m_s.serve_window, m_a.stamp, XCB_ATOM_STRING, 8, 0,
                                    nullptr);
                xcb_flush(m_c);
            }
        }
        return true;
    }

private:
    int poll_timeout_ms() const {
        // With no transfer running there is nothing to expire, so the thread sleeps until an X
        // event or a wake.
        if (m_transfers.empty()) return -1;
        auto soonest = Clock::time_point::max();
        for (const auto& [key, t] : m_transfers) soonest = std::min(soonest, t.last + m_s.options.transfer_timeout);
        // The added millisecond makes up for rounding down: with 0.4 ms left the result is 1
        // rather than 0, which avoids spinning until the transfer expires.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count() + 1;
        return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    }

    void handle(const Event& e) {
        switch (type_of(e)) {
            case XCB_SELECTION_REQUEST:
                on_request(reinterpret_cast<const xcb_selection_request_event_t*>(e.get()));
                break;
            case XCB_PROPERTY_NOTIFY:
                on_property(reinterpret_cast<const xcb_property_notify_event_t*>(e.get()));
                break;
            case XCB_SELECTION_CLEAR: {
                auto* ev = reinterpret_cast<const xcb_selection_clear_event_t*>(e.get());
                // A clear from before our latest take is stale.
                if (ev->selection == m_a.clipboard && m_owning && ev->time >= m_own_time) lose();
                break;
            }
            default: break;  // errors about requestor windows that went away, and the like
        }
    }

    // Serves two purposes: the notification for our own stamp property carries the server time for
    // a waiting offer, and a deletion on a requestor's window asks for the next INCR piece.
    void on_property(const xcb_property_notify_event_t* ev) {
        if (ev->window == m_s.serve_window && ev->atom == m_a.stamp && m_awaiting) {
            take(ev->time);
            return;
        }
        // Writing a piece raises a notification as well, with the new-value state; only the
        // requestor's deletion may move the transfer on.
        if (ev->state != XCB_PROPERTY_DELETE) return;
        auto it = m_transfers.find({ev->window, ev->atom});
        if (it == m_transfers.end()) return;
        Transfer& t = it->second;
        // With a piece size of 1,048,576, a PNG of 2,500,000 bytes goes out as 1,048,576,
        // 1,048,576 and 402,848 bytes, then 0.
        std::size_t n = std::min(m_s.piece, t.data->size() - t.offset);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, ev->window, ev->atom, m_a.png, 8,
                            static_cast<std::uint32_t>(n), t.data->data() + t.offset);
        t.offset += n;
        // The time-out runs from the last piece, so a slow reader that keeps fetching is not
        // dropped.
        t.last = Clock::now();
        if (n == 0) end_transfer(it);  // the empty piece closes the transfer
    }

    void take(xcb_timestamp_t time) {
        auto offer = std::move(*m_awaiting);
        m_awaiting.reset();
        xcb_set_selection_owner(m_c, m_s.serve_window, m_a.clipboard, time);
        // SetSelectionOwner has no reply, and the server ignores it silently when the time is too
        // old. Asking for the owner is how success is known, and it also makes the server process
        // the request first.
        auto owner = selection_owner(m_c, m_a.clipboard);
        bool owned = owner && *owner == m_s.serve_window;
        if (owned) {
            m_owning = true;
            m_own_time = time;
            m_png = offer.png;
        }
        {
            // The picture and the answer change under one lock, so once set_image reports success
            // a following get_image finds the new picture.
            std::lock_guard lock(m_s.mutex);
            if (owned) m_s.current = offer.image;
            m_s.answered = std::pair{offer.id, owned};
        }
        m_s.cv.notify_all();
    }

    // Running transfers are left alone; they hold their own reference to the data.
    void lose() {
        m_owning = false;
        m_png.reset();
        std::lock_guard lock(m_s.mutex);
        m_s.current.reset();
    }

    void on_request(const xcb_selection_request_event_t* rq) {
        xcb_atom_t prop = rq->property != XCB_NONE ? rq->property : rq->target;  // obsolete requestors
        bool served = false;
        // A request stamped before we took the selection was meant for the previous owner and is
        // refused. XCB_CURRENT_TIME carries no such time and is accepted.
        bool ours = rq->selection == m_a.clipboard && m_owning && m_png &&
                    (rq->time == XCB_CURRENT_TIME || rq->time >= m_own_time);
        if (ours && rq->target == m_a.targets) {
            xcb_atom_t list[] = {m_a.targets, m_a.timestamp, m_a.png};
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, rq->requestor, prop, m_a.atom, 32, 3, list);
            served = true;
        } else if (ours && rq->target == m_a.timestamp) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, rq->requestor, prop, m_a.integer, 32, 1, &m_own_time);
            served = true;
        } else if (ours && rq->target == m_a.png) {
            // A PNG of exactly the piece size still goes in one property; one byte more starts
            // INCR.
            if (m_png->size() <= m_s.piece) {
                xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, rq->requestor, prop, m_a.png, 8,
                                    static_cast<std::uint32_t>(m_png->size()), m_png->data());
            } else {
                // INCR: announce the size, then one piece per deletion of the
                // property by the requestor.
                std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                // Must come before the announcement: the requestor's deletion of that property
                // triggers the first piece, and an event not yet selected would be missed.
                xcb_change_window_attributes(m_c, rq->requestor, XCB_CW_EVENT_MASK, &mask);
                std::uint32_t size = static_cast<std::uint32_t>(m_png->size());
                xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, rq->requestor, prop, m_a.incr, 32, 1, &size);
                // A repeated request for the same window and property replaces the old transfer
                // and starts again at offset 0.
                m_transfers[{rq->requestor, prop}] = Transfer{m_png, 0, Clock::now()};
            }
            served = true;
        }
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = rq->time;
        n.requestor = rq->requestor;
        n.selection = rq->selection;
        n.target = rq->target;
        // XCB_NONE tells the requestor it was refused, so it need not wait for data.
        n.property = served ? prop : XCB_NONE;
        xcb_send_event(m_c, 0, rq->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    }

    void end_transfer(std::map<TransferKey, Transfer>::iterator it) {
        // Copied first, because erasing the entry destroys the key it comes from.
        xcb_window_t w = it->first.first;
        m_transfers.erase(it);
        // One window may fetch into several properties at once; its events are given up only after
        // the last of these transfers ends.
        bool more = std::any_of(m_transfers.begin(), m_transfers.end(),
                                [&](const auto& kv) { return kv.first.first == w; });
        if (!more) {
            std::uint32_t none = 0;
            xcb_change_window_attributes(m_c, w, XCB_CW_EVENT_MASK, &none);
        }
    }

    void expire() {
        auto now = Clock::now();
        for (auto it = m_transfers.begin(); it != m_transfers.end();) {
            // Taken before end_transfer erases the current entry; other iterators of a map stay
            // valid.
            auto next = std::next(it);
            if (now - it->second.last >= m_s.options.transfer_timeout) end_transfer(it);
            it = next;
        }
    }

    X11Clipboard::State& m_s;
    xcb_connection_t* m_c;
    const Atoms& m_a;
    // Holds the offer between the stamp request and its notification. A newer offer replaces it
    // and is then taken with whichever stamp notification arrives first.
    std::optional<X11Clipboard::State::Offer> m_awaiting;
    bool m_owning = false;
    // Sent as the TIMESTAMP answer, and the limit below which requests and clears are considered
    // stale.
    xcb_timestamp_t m_own_time = 0;
    Bytes m_png;
    std::map<TransferKey, Transfer> m_transfers;
};

}  // namespace

void X11Clipboard::State::serve_loop() {
    Server server(*this);
    while (server.step()) {
    }
    // Set only for a lost connection, not for a normal stop. The notification lets a waiting
    // set_image end before its own time-out.
    if (xcb_connection_has_error(serve)) broken = true;
    cv.notify_all();
}

// [SECTION] Reading side (pastes from other owners)

namespace {

// Refused and TooLarge concern one target, so get_image can try another image type. TimedOut and
// Broken end the paste, as no later fetch could succeed.
enum class Fetch : std::uint8_t { Done = 0, Refused = 1, TimedOut = 2, Broken = 3, TooLarge = 4 };

// All fetches of one paste share the deadline: with 3000 ms in total, a type list that takes 2900
// ms leaves 100 ms for the picture.
class Reader {
public:
    Reader(xcb_connection_t* c, xcb_window_t w, const Atoms& a, Clock::time_point deadline)
        : m_c(c), m_w(w), m_a(a), m_deadline(deadline) {}

    // The contents of the selection in `target` (INCR followed).
    Fetch fetch(xcb_atom_t target, std::vector<std::uint8_t>& out) {
        out.clear();
        // Throws away events left from an earlier fetch, so that they are not mistaken for answers
        // to this one.
        while (Event e = Event(xcb_poll_for_event(m_c))) {
        }
        xcb_delete_property(m_c, m_w, m_a.paste);
        xcb_convert_selection(m_c, m_w, m_a.clipboard, target, m_a.paste, XCB_CURRENT_TIME);
        xcb_flush(m_c);
        for (;;) {
            Event e = wait_event(m_c, m_deadline);
            if (!e) return xcb_connection_has_error(m_c) ? Fetch::Broken : Fetch::TimedOut;
            if (type_of(e) != XCB_SELECTION_NOTIFY) continue;
            auto* sn = reinterpret_cast<const xcb_selection_notify_event_t*>(e.get());
            // Skips a late answer to an earlier request for a different target.
            if (sn->requestor != m_w || sn->selection != m_a.clipboard || sn->target != target) continue;
            if (sn->property == XCB_NONE) return Fetch::Refused;
            break;
        }
        xcb_atom_t type = XCB_NONE;
        if (Fetch f = read_property(out, type); f != Fetch::Done) return f;
        if (type != m_a.incr) return Fetch::Done;

        // An INCR announcement holds a size, not picture data, so it must not end up in the
        // result. The size is not used; the limit is checked against the bytes that arrive.
        out.clear();
        for (;;) {
            Event e = wait_event(m_c, m_deadline);
            if (!e) return xcb_connection_has_error(m_c) ? Fetch::Broken : Fetch::TimedOut;
            if (type_of(e) != XCB_PROPERTY_NOTIFY) continue;
            auto* pn = reinterpret_cast<const xcb_property_notify_event_t*>(e.get());
            // Our own deletions raise events on this property too; only a new value means a piece
            // is ready.
            if (pn->window != m_w || pn->atom != m_a.paste || pn->state != XCB_PROPERTY_NEW_VALUE) continue;
            std::size_t before = out.size();
            if (Fetch f = read_property(out, type); f != Fetch::Done) return f;
            if (out.size() == before) return Fetch::Done;  // the empty piece ends it
        }
    }

private:
    // Appends the whole property to `out` and deletes it (for INCR the
    // deletion asks the owner for the next piece).
    Fetch read_property(std::vector<std::uint8_t>& out, xcb_atom_t& type) {
        std::uint32_t offset = 0;  // in 32-bit units
        for (;;) {
            // Asks for up to 1,048,576 units of four bytes, 4 MiB a call, without deleting, so
            // that the remainder can still be read.
            auto cookie = xcb_get_property(m_c, 0, m_w, m_a.paste, XCB_GET_PROPERTY_TYPE_ANY, offset, 1u << 20);
            xcb_get_property_reply_t* r = xcb_get_property_reply(m_c, cookie, nullptr);
            if (r == nullptr) return Fetch::Broken;
            type = r->type;
            auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(r));
            int len = xcb_get_property_value_length(r);
            std::uint32_t after = r->bytes_after;
            // Checked before appending and against everything gathered so far, so INCR pieces
            // count together. Exactly 256 MiB still passes.
            bool too_large = out.size() + std::size_t(std::max(len, 0)) > MAX_PASTE_BYTES;
            if (!too_large && len > 0) out.insert(out.end(), data, data + len);
            std::free(r);
            if (too_large) return Fetch::TooLarge;
            // When more data follows, this part was a full 4 MiB, so the division is exact and the
            // next read starts at unit 1,048,576.
            offset += static_cast<std::uint32_t>(len) / 4;
            if (after == 0 || len <= 0) break;
        }
        xcb_delete_property(m_c, m_w, m_a.paste);
        xcb_flush(m_c);
        return Fetch::Done;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_w;
    const Atoms& m_a;
    Clock::time_point m_deadline;
};

}  // namespace

// [SECTION] Handle

X11Clipboard::X11Clipboard(std::unique_ptr<State> s) : m_s(std::move(s)) {}

// The stop flag is set before the wake, so the thread sees it when it reads the eventfd. A pending
// offer is then no longer taken, because step checks `stop` first.
X11Clipboard::~X11Clipboard() {
    {
        std::lock_guard lock(m_s->mutex);
        m_s->stop = true;
    }
    m_s->wake();
    if (m_s->thread.joinable()) m_s->thread.join();
}

// Returns null on any failure, with State's destructor releasing what was opened so far. The
// thread starts last, when all it reads is in place.
std::unique_ptr<X11Clipboard> X11Clipboard::open(const Options& options) {
    auto s = std::make_unique<State>();
    s->options = options;
    // A null name makes xcb use $DISPLAY.
    const char* name = options.x11_display.empty() ? nullptr : options.x11_display.c_str();
    s->serve = xcb_connect(name, nullptr);
    s->read = xcb_connect(name, nullptr);
    if (xcb_connection_has_error(s->serve) || xcb_connection_has_error(s->read)) return nullptr;

    Atoms& a = s->atoms;
    a.clipboard = intern(s->serve, "CLIPBOARD");
    a.targets = intern(s->serve, "TARGETS");
    a.timestamp = intern(s->serve, "TIMESTAMP");
    a.incr = intern(s->serve, "INCR");
    a.png = intern(s->serve, "image/png");
    a.stamp = intern(s->serve, "ORVANTA_TIMESTAMP");
    a.paste = intern(s->serve, "ORVANTA_PASTE");
    // This order is also the order of preference in get_image, after PNG.
    for (const char* n : {"image/bmp", "image/x-bmp", "image/jpeg", "image/gif", "image/tiff", "image/webp"})
        a.other_images.push_back(intern(s->serve, n));
    if (a.clipboard == XCB_NONE || a.png == XCB_NONE || a.paste == XCB_NONE) return nullptr;

    s->serve_window = make_window(s->serve);
    s->read_window = make_window(s->read);
    if (s->serve_window == XCB_NONE || s->read_window == XCB_NONE) return nullptr;
    xcb_flush(s->serve);
    xcb_flush(s->read);

    // Pieces stay well below the largest request the server takes.
    std::size_t max_request = std::size_t(xcb_get_maximum_request_length(s->serve)) * 4;
    // The server states its limit in units of four bytes. For 65,535 units that is 262,140 bytes,
    // so the default piece of 1,048,576 is cut to 258,044, leaving 4096 for the rest of the
    // request.
    s->piece = std::clamp<std::size_t>(options.piece_bytes, 4096, max_request > 8192 ? max_request - 4096 : 4096);

    s->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->wake_fd < 0) return nullptr;
    // Stays valid when `s` is moved into the handle, since State itself does not move.
    State* raw = s.get();
    // Joined when the clipboard is dropped.
    auto thread = core::start_thread(core::ThreadRole::ClipboardOwner, [raw] { raw->serve_loop(); });
    if (!thread) return nullptr;
    s->thread = std::move(*thread);
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(s)));
}

// False once either connection has failed. xcb does not recover a failed connection, so the worker
// replaces the whole handle.
bool X11Clipboard::alive() const {
    return !m_s->broken && !xcb_connection_has_error(m_s->read);
}

// Blocks the caller for up to two seconds until the serving thread reports whether it owns the
// selection.
Result<void> X11Clipboard::set_image(SharedImage image, Bytes png) {
    if (!alive()) return make_error("", unknown_failure("the connection to the X server was lost"));
    if (!png || png->size() > MAX_PASTE_BYTES) return make_error("", CONVERSION);
    std::unique_lock lock(m_s->mutex);
    const std::uint64_t id = ++m_s->next_id;
    m_s->pending = State::Offer{std::move(image), std::move(png), id};
    // The lock is still held here; the serving thread can take the offer only once wait_for
    // releases it.
    m_s->wake();
    bool answered = m_s->cv.wait_for(lock, std::chrono::seconds(2), [&] {
        return (m_s->answered && m_s->answered->first == id) || m_s->broken;
    });
    if (!answered || !m_s->answered || m_s->answered->first != id) {
        // Withdraws an offer the thread has not picked up, so it cannot replace the clipboard
        // after failure was reported. If step already took it, only its id keeps the late answer
        // apart.
        m_s->pending.reset();
        return make_error("", unknown_failure("the X server does not answer"));
    }
    if (!m_s->answered->second) return make_error("", OCCUPIED);
    return {};
}

Result<SharedImage> X11Clipboard::get_image() {
    if (!alive()) return make_error("", unknown_failure("the connection to the X server was lost"));
    const Atoms& a = m_s->atoms;
    auto owner = selection_owner(m_s->read, a.clipboard);
    if (!owner) return make_error("", unknown_failure("the connection to the X server was lost"));
    if (*owner == XCB_NONE) return make_error("", NOT_AVAILABLE);
    // Our own picture is returned as it is, without a round trip through PNG. If the serving
    // thread has just dropped it, the normal path follows.
    if (*owner == m_s->serve_window) {
        std::lock_guard lock(m_s->mutex);
        if (m_s->current) return m_s->current;
    }

    Reader reader(m_s->read, m_s->read_window, a, Clock::now() + m_s->options.paste_timeout);
    std::vector<std::uint8_t> bytes;
    std::vector<xcb_atom_t> candidates;
    switch (reader.fetch(a.targets, bytes)) {
        case Fetch::Done: {
            // The type list is an array of four-byte atoms: 12 bytes give three entries, and a
            // stray remainder is dropped.
            std::vector<xcb_atom_t> offered(bytes.size() / 4);
            if (!offered.empty()) std::memcpy(offered.data(), bytes.data(), offered.size() * 4);
            auto has = [&](xcb_atom_t t) { return std::find(offered.begin(), offered.end(), t) != offered.end(); };
            // Candidates follow our order, not the owner's, so PNG is tried first wherever it was
            // listed.
            if (has(a.png)) candidates.push_back(a.png);
            for (xcb_atom_t t : a.other_images)
                if (has(t)) candidates.push_back(t);
            break;
        }
        case Fetch::Refused: candidates.push_back(a.png); break;  // an owner without TARGETS
        case Fetch::Broken: return make_error("", unknown_failure("the connection to the X server was lost"));
        case Fetch::TimedOut:
        case Fetch::TooLarge: return make_error("", NOT_AVAILABLE);
    }

    bool unreadable = false;
    for (xcb_atom_t target : candidates) {
        Fetch f = reader.fetch(target, bytes);
        if (f == Fetch::Broken) return make_error("", unknown_failure("the connection to the X server was lost"));
        // The shared deadline has passed, so the remaining types could not be fetched either.
        if (f == Fetch::TimedOut) break;
        if (f != Fetch::Done) continue;
        auto decoded = output::decode_image(bytes);
        if (decoded) return share(std::move(decoded).value());
        // Remembers that data arrived but could not be decoded; the next type may still work, and
        // if none does the error says conversion failed rather than no picture.
        unreadable = true;
    }
    return make_error("", unreadable ? CONVERSION : NOT_AVAILABLE);
}

}  // namespace clipboard::detail
