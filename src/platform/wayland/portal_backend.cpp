// The portal back-end: one kept session-bus connection on the capture
// thread's own GMainContext, and one Screenshot request per capture (see
// platform/portal_request.h for how a request listens, calls and waits).

#include <optional>

#include <gio/gio.h>

#include "platform/portal_request.h"
#include "platform/wayland/portal.h"

namespace wayland {

namespace {

using portal::ContextScope;

// Both helpers set the error key; the detail is passed on as it came from the bus, the portal or
// the file step.
Error unreachable(std::string detail) { return make_error("capture.portal.unreachable", std::move(detail)); }
Error refused(std::string detail) { return make_error("capture.portal.refused", std::move(detail)); }

// Keeps three things from capture to capture: a private main context, the bus connection opened on
// demand, and the size of the last picture, which stands in for a monitor list the portal does not
// give.
class PortalBackend final : public capture::CaptureBackend {
public:
    explicit PortalBackend(PortalOptions options) : m_options(options), m_ctx(g_main_context_new()) {}
    ~PortalBackend() override {
        if (m_conn) {
            ContextScope scope(m_ctx);
            g_dbus_connection_close_sync(m_conn, nullptr, nullptr);
            g_object_unref(m_conn);
            // Runs what the close left pending in the context, without blocking, while the context
            // still exists; its last reference goes only after the scope has ended.
            while (g_main_context_iteration(m_ctx, FALSE)) {
            }
        }
        g_main_context_unref(m_ctx);
    }

    // Reports one primary monitor as large as the last picture, or 1 x 1 before the first
    // successful grab. The placeholder crops nothing: with a single monitor split_monitors returns
    // the whole picture.
    std::vector<geom::MonitorInfo> list_monitors() override {
        geom::MonitorInfo m;
        m.width = m_size ? std::int32_t(m_size->first) : 1;
        m.height = m_size ? std::int32_t(m_size->second) : 1;
        m.primary = true;
        return {m};
    }

    Result<std::vector<MonitorImage>> grab_monitors(const std::vector<geom::MonitorInfo>& monitors) override {
        ContextScope scope(m_ctx);
        auto picture = request_screenshot();
        if (!picture) return picture.error();
        // Set only after a success, so a failed capture leaves the previous size in place.
        m_size = std::make_pair((*picture)->width, (*picture)->height);
        return split_monitors(*picture, monitors);
    }

    capture::TopWindows list_top_windows() override { return {}; }
    std::optional<PointerPicture> pointer_picture() override { return std::nullopt; }

private:
    // The returned pointer is borrowed: m_conn keeps the reference, and callers must not release
    // it. After a failed open m_conn stays null, so the next capture tries again.
    Result<GDBusConnection*> connection() {
        if (m_conn && g_dbus_connection_is_closed(m_conn)) {
            // The bus went away since the last capture: start over on a new one.
            g_object_unref(m_conn);
            m_conn = nullptr;
        }
        if (!m_conn) {
            auto c = portal::open_session_bus();
            if (!c) return unreachable(c.error().detail);
            m_conn = *c;
        }
        return m_conn;
    }

    Result<SharedImage> request_screenshot() {
        auto conn = connection();
        if (!conn) return conn.error();
        portal::Call call;
        call.interface = "org.freedesktop.portal.Screenshot";
        call.method = "Screenshot";
        // The token goes into the options as handle_token, so the request object's path can be
        // worked out before the call. g_variant_new consumes the builder, which therefore needs no
        // clearing.
        call.params = [](const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
            return g_variant_new("(sa{sv})", "", &options);
        };
        call.limit = m_options.limit;
        call.call_limit = m_options.limit;
        auto outcome = portal::request(*conn, m_ctx, call);
        if (auto* failed = std::get_if<portal::RequestFailure>(&outcome))
            return failed->kind == portal::Failure::Unreadable ? refused(failed->detail) : unreachable(failed->detail);
        const auto& answer = std::get<portal::Response>(outcome);
        // Code 0 is the portal's success; other codes, such as a dialog the user cancelled, end as
        // a refusal.
        if (answer.code() != 0) return refused(portal::response_text(answer.code()));
        const char* uri = nullptr;
        // "&s" lends the string instead of copying it: `uri` points into the answer's results, so
        // it must be used while `outcome` is alive and must not be freed.
        if (!g_variant_lookup(answer.results(), "uri", "&s", &uri)) return refused("the answer holds no picture address");
        return take_capture_file(uri);
    }

    PortalOptions m_options;
    GMainContext* m_ctx;
    GDBusConnection* m_conn = nullptr;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> m_size;
};

}  // namespace

std::unique_ptr<capture::CaptureBackend> open_portal_backend(PortalOptions options) {
    return std::make_unique<PortalBackend>(options);
}

}  // namespace wayland
