// API keys in the desktop keyring, through libsecret.
//
// Every call is bounded. An unlock prompt that nobody answers, or a Secret
// Service that never replies, would otherwise hold the calling worker for
// good (measured: no return after 90 s), and the start-up availability
// check would never report. At the bound the call's GCancellable is
// cancelled, which makes a well-behaved service withdraw its prompt, and the
// caller stops waiting at once: a service that never confirms the dismissal
// still holds the libsecret call, which then ends on its inner thread and
// its late answer is dropped.
//
// Calls take turns, and an unlock prompt that was dismissed answers the calls
// that waited behind it while the keyring stays locked. Otherwise each call
// that finds the keyring locked would bring its own prompt, the next as soon
// as the last is gone (the start-up availability check and the preferences'
// key status read together, say), and that one would take the click and the
// key the user meant for the program.
//
// The calls share a Secret Service proxy of their own while its bus
// connection stays open, and let it go once it has closed: libsecret's
// shared one would hold the closed connection for good, and GLib would keep
// handing it out after the bus restarted.

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "ai/ai.h"
#include "core/text.h"
#include "core/threads.h"
#include "platform/session_bus.h"

namespace ai {
namespace {

std::atomic<std::int64_t> g_bound_ms{60'000};
std::timed_mutex g_turn;                      // held by the call being made
std::atomic<std::uint64_t> g_dismissals{0};  // unlock prompts dismissed so far

// Without SECRET_SCHEMA_DONT_MATCH_NAME libsecret adds "xdg:schema" to every
// search, and entries written by other clients (the predecessor's among
// them) would never be found.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

struct Outcome {
    std::optional<std::string> value;
    std::optional<std::string> error;
    bool dismissed = false;  // an unlock prompt was dismissed
};

struct Pending {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;  // guarded by mutex
    Outcome outcome;    // guarded by mutex
    GCancellable* cancel = g_cancellable_new();
    ~Pending() { g_object_unref(cancel); }
};

Outcome error_outcome(GError* e) {
    Outcome o{std::nullopt, std::string(e && e->message ? e->message : "keyring failure")};
    if (e) g_error_free(e);
    return o;
}

// libsecret answers a dismissed unlock prompt as it answers a missing
// entry: no result and no error.
Outcome locked_outcome() {
    return {std::nullopt, std::string("the keyring is locked (the unlock prompt was dismissed)"), true};
}

// The entries of (service, account), locked ones included, without asking
// for an unlock; with their secrets when the keyring is open.
GHashTable* entry_attributes(const std::string& service, const std::string& account) {
    return secret_attributes_build(schema(), "service", service.c_str(), "username", account.c_str(), nullptr);
}

GList* matching_items(SecretService* ss, const std::string& service, const std::string& account, bool secrets,
                      GCancellable* c, GError** e) {
    GHashTable* attrs = entry_attributes(service, account);
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GList* items = secret_service_search_sync(ss, schema(), attrs, flags, c, e);
    g_hash_table_unref(attrs);
    return items;
}

// A stored value as a password, as libsecret's own password calls read it:
// text, or bytes of no type (older daemons) that are valid UTF-8.
std::optional<std::string> password_of(SecretValue* v) {
    if (!v) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(v, &length);
    const gchar* type = secret_value_get_content_type(v);
    const bool text = type && std::string_view(type) == "text/plain";
    const bool untyped = !type || std::string_view(type) == "application/octet-stream";
    if (!text && !(untyped && g_utf8_validate(data, gssize(length), nullptr))) return std::nullopt;
    return std::string(data, length);
}

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

std::mutex g_service_mutex;
SecretService* g_service = nullptr;  // guarded by g_service_mutex

// The shared proxy goes once its connection has closed (the bus ended).
void drop_closed_service() {
    std::lock_guard lock(g_service_mutex);
    if (g_service && g_dbus_connection_is_closed(g_dbus_proxy_get_connection(G_DBUS_PROXY(g_service))))
        g_clear_object(&g_service);
}

void forget_service(SecretService* ss) {
    std::lock_guard lock(g_service_mutex);
    if (g_service == ss) g_clear_object(&g_service);
}

// A reference to the shared proxy, opened on the bus there now when there is none.
SecretService* take_service(GCancellable* c, GError** e) {
    {
        std::lock_guard lock(g_service_mutex);
        if (g_service) return SECRET_SERVICE(g_object_ref(g_service));
    }
    SecretService* opened = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, c, e);
    if (!opened) return nullptr;
    std::lock_guard lock(g_service_mutex);
    if (!g_service) g_service = SECRET_SERVICE(g_object_ref(opened));
    return opened;
}

// The entries of (service, account) that stay locked.
GList* locked_items(SecretService* ss, const std::string& service, const std::string& account, GCancellable* c) {
    GError* e = nullptr;
    GList* items = matching_items(ss, service, account, false, c, &e);
    if (e) g_error_free(e);
    GList* locked = nullptr;
    for (GList* i = items; i; i = i->next)
        if (secret_item_get_locked(SECRET_ITEM(i->data))) locked = g_list_prepend(locked, g_object_ref(i->data));
    free_items(items);
    return locked;
}

// An entry of (service, account) is there but stays locked.
bool locked_entry_left(SecretService* ss, const std::string& service, const std::string& account, GCancellable* c) {
    GList* locked = locked_items(ss, service, account, c);
    free_items(locked);
    return locked != nullptr;
}

// The collection new entries go to stays locked.
bool default_collection_locked(SecretService* ss, GCancellable* c) {
    SecretCollection* col =
        secret_collection_for_alias_sync(ss, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, nullptr);
    const bool locked = col && secret_collection_get_locked(col);
    if (col) g_object_unref(col);
    return locked;
}

// Runs `call` on an inner thread in its turn and waits at most the bound for
// both. A call that waited while a prompt was dismissed fails as that one did
// when `still_locked` says nothing was unlocked meanwhile, and asks nothing.
template <typename F, typename L>
Outcome bounded(F call, L still_locked) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_bound_ms.load());
    const std::uint64_t dismissals = g_dismissals.load();
    std::unique_lock turn(g_turn, deadline);
    if (!turn.owns_lock()) return {std::nullopt, std::string("timed out")};
    const bool behind_dismissal = g_dismissals.load() != dismissals;
    drop_closed_service();
    // libsecret takes the shared connection, and a bus that came up after
    // the start (or again) would otherwise be taken with GLib's exit on close.
    if (!platform::hold_session_bus(std::min(std::chrono::milliseconds(g_bound_ms.load()), std::chrono::milliseconds(2000))))
        return {std::nullopt, std::string("the session bus ended and its connection is still in use")};
    auto p = std::make_shared<Pending>();
    // Detached: a call past the bound is cancelled and left to end on its
    // own; it holds what it writes to (`p`) itself.
    if (!core::start_detached(core::ThreadRole::KeyringCall, [p, call = std::move(call),
                                                              still_locked = std::move(still_locked),
                                                              behind_dismissal]() mutable {
            GError* e = nullptr;
            SecretService* ss = take_service(p->cancel, &e);
            Outcome o = !ss                                         ? error_outcome(e)
                        : behind_dismissal && still_locked(ss, p->cancel) ? locked_outcome()
                                                                    : call(ss, p->cancel);
            // A keyring daemon that started again on the same bus knows
            // nothing of the proxy's session: the next call opens anew.
            if (ss && o.error && !o.dismissed) forget_service(ss);
            if (ss) g_object_unref(ss);
            {
                std::lock_guard lock(p->mutex);
                p->outcome = std::move(o);
                p->done = true;
            }
            p->cv.notify_all();
        }))
        return {std::nullopt, std::string("cannot start the keyring call")};
    std::unique_lock lock(p->mutex);
    if (!p->cv.wait_until(lock, deadline, [&] { return p->done; })) {
        g_cancellable_cancel(p->cancel);
        return {std::nullopt, std::string("timed out")};
    }
    if (p->outcome.dismissed && !behind_dismissal) ++g_dismissals;
    return std::move(p->outcome);
}

auto entry_locked(const std::string& service, const std::string& account) {
    return [service, account](SecretService* ss, GCancellable* c) { return locked_entry_left(ss, service, account, c); };
}

}  // namespace

void set_keyring_bound(std::chrono::milliseconds bound) { g_bound_ms = bound.count(); }

KeyLookup keyring_get(std::string_view service, std::string_view account) {
    Outcome o = bounded([s = std::string(service), a = std::string(account)](SecretService* ss, GCancellable* c) {
        GError* e = nullptr;
        GHashTable* attrs = entry_attributes(s, a);
        SecretValue* v = secret_service_lookup_sync(ss, schema(), attrs, c, &e);
        g_hash_table_unref(attrs);
        if (e) {
            if (v) secret_value_unref(v);
            return error_outcome(e);
        }
        Outcome out;
        out.value = password_of(v);
        if (v) secret_value_unref(v);
        if (!out.value && locked_entry_left(ss, s, a, c)) return locked_outcome();
        return out;
    }, entry_locked(std::string(service), std::string(account)));
    if (o.error) return KeyringError{*o.error};
    return std::move(o.value);
}

Result<void, KeyringError> keyring_set(std::string_view service, std::string_view account, std::string_view key) {
    Outcome o = bounded([s = std::string(service), a = std::string(account),
                         k = std::string(text::trim(key))](SecretService* ss, GCancellable* c) {
        GError* e = nullptr;
        const std::string label = "Orvanta: " + a;
        GHashTable* attrs = entry_attributes(s, a);
        SecretValue* value = secret_value_new(k.c_str(), gssize(k.size()), "text/plain");
        const bool stored = secret_service_store_sync(ss, schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                      value, c, &e);
        secret_value_unref(value);
        g_hash_table_unref(attrs);
        if (e) return error_outcome(e);
        if (!stored) return locked_outcome();
        // A store replaces only an item with exactly its attributes; an entry
        // another client wrote (other schema name, extra attributes) stays
        // beside it, and a lookup could return either. Those go, but only
        // now: a failed store must leave the old key in place.
        GList* items = matching_items(ss, s, a, true, c, &e);
        if (e) return error_outcome(e);
        for (GList* i = items; i && !e; i = i->next) {
            auto* item = SECRET_ITEM(i->data);
            SecretValue* v = secret_item_get_secret(item);
            const char* old = v ? secret_value_get_text(v) : nullptr;
            if (!old || k != old) secret_item_delete_sync(item, c, &e);
            if (v) secret_value_unref(v);
        }
        free_items(items);
        return e ? error_outcome(e) : Outcome{};
    }, default_collection_locked);
    if (o.error) return KeyringError{*o.error};
    return {};
}

Result<void, KeyringError> keyring_delete(std::string_view service, std::string_view account) {
    Outcome o = bounded([s = std::string(service), a = std::string(account)](SecretService* ss, GCancellable* c) {
        GError* e = nullptr;
        const auto clear = [&] {
            GHashTable* attrs = entry_attributes(s, a);
            const bool cleared = secret_service_clear_sync(ss, schema(), attrs, c, &e);
            g_hash_table_unref(attrs);
            return cleared;
        };
        if (clear() || e) return e ? error_outcome(e) : Outcome{};
        // The clear passes over locked entries without asking to unlock
        // them. Answered "locked" without a prompt, the calls waiting behind
        // would take it for a dismissed one and fail without asking: locked
        // entries are unlocked first, through the prompt.
        GList* locked = locked_items(ss, s, a, c);
        if (!locked) return Outcome{};  // nothing to delete
        GList* unlocked = nullptr;
        secret_service_unlock_sync(ss, locked, c, &unlocked, &e);
        free_items(locked);
        const bool opened = unlocked != nullptr;
        free_items(unlocked);
        if (e) return error_outcome(e);
        if (!opened) return locked_outcome();
        clear();
        return e ? error_outcome(e) : Outcome{};
    }, entry_locked(std::string(service), std::string(account)));
    if (o.error) return KeyringError{*o.error};
    return {};
}

KeyLookup load_api_key(AiProvider provider) {
    const std::string id(ai::provider::id(provider));
    auto usable = [](const KeyLookup& k) { return k.ok() && k->has_value() && !text::trim(**k).empty(); };
    KeyLookup current = keyring_get("orvanta", id);
    if (!current) return current;
    if (usable(current)) return current;
    KeyLookup old = keyring_get("pelmot", id);
    if (!old) return old;
    if (!usable(old)) return std::optional<std::string>{};
    if (auto stored = keyring_set("orvanta", id, **old); !stored) return stored.error();
    if (auto deleted = keyring_delete("pelmot", id); !deleted)
        std::fprintf(stderr, "Orvanta : ancienne clé de Pélmot non effacée (%s)\n", deleted.error().text.c_str());
    return old;
}

}  // namespace ai
