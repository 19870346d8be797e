/*
 * Asks the update service over HTTP whether a newer release exists, once or in a repeating loop,
 * and turns the outcome into either a Release or an UpdateError. check() builds the request, sorts
 * out transport failures and statuses, and hands a 200 body to read_release(), which parses it
 * twice: once to collect repeated keys, once to build the document that the strict reader walks.
 * daily_loop() passes each result, good or bad, to a callback and then sleeps, keeping nothing
 * from one round to the next.
 */
#include "update/update.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "net/address.h"
#include "net/http.h"
#include "settings/settings.h"
#include "core/text.h"

namespace update {
namespace {

using json = nlohmann::json;

// The status stays 0 here; an Http error needs one and is built directly in check().
UpdateError error_of(UpdateError::Kind kind, std::string text = {}) { return UpdateError{kind, 0, std::move(text)}; }

// nlohmann keeps the last of two equal keys, so a first pass records the
// JSON pointer of every object that repeats one; the reader refuses those
// that belong to the Release or its changelog.
class DuplicateKeys : public nlohmann::json_sax<json> {
public:
    std::set<std::string> paths;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t& k) override {
        Frame& f = m_stack.back();
        // The containing object is recorded, not the key, so repeating a name the reader never
        // looks up still gets that object refused.
        if (!f.keys.insert(k).second) paths.insert(path());
        f.key = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        bool array = false;
        // Position of the element being read; it advances once that element is complete, so it
        // stays right while a nested container is open.
        std::size_t index = 0;
        std::set<std::string> keys;
        std::string key;
    };
    // Pointer of the innermost open container.
    std::string path() const {
        // The innermost frame is left out because its key or index names a child, not itself.
        // Inside the inner object of {"changelog":{"text":"x"}} the root's key gives "/changelog";
        // with only the root open the loop does not run and the pointer is empty.
        std::string p;
        for (std::size_t i = 0; i + 1 < m_stack.size(); ++i)
            p += "/" + (m_stack[i].array ? std::to_string(m_stack[i].index) : m_stack[i].key);
        return p;
    }
    bool value() {
        if (!m_stack.empty() && m_stack.back().array) ++m_stack.back().index;
        return true;
    }
    bool open(bool array) {
        m_stack.push_back(Frame{array, 0, {}, {}});
        return true;
    }
    bool close() {
        m_stack.pop_back();
        // A closed container is itself one value of its parent, so a parent array must count it,
        // and only after the pop.
        return value();
    }
    std::vector<Frame> m_stack;
};

// Accepts a Release either as an object with named keys or as an array in fixed order, and refuses
// wrong types instead of converting them. The duplicate set is only borrowed and must outlive the
// reader.
struct Reader {
    const std::set<std::string>& duplicates;

    std::optional<std::string> text(const json& v) const {
        if (!v.is_string()) return std::nullopt;
        return v.get<std::string>();
    }

    // Changelog at `path`: null gives none; false in `ok` for anything unreadable.
    std::optional<Changelog> changelog(const json& v, const std::string& path, bool& ok) const {
        ok = true;
        if (v.is_null()) return std::nullopt;
        std::optional<std::string> version, notes;
        if (v.is_object()) {
            if (duplicates.count(path)) return ok = false, std::nullopt;
            if (auto it = v.find("version"); it != v.end()) version = text(*it);
            else return ok = false, std::nullopt;
            if (auto it = v.find("text"); it != v.end()) notes = text(*it);
            else return ok = false, std::nullopt;
        } else if (v.is_array() && v.size() == 2) {
            version = text(v[0]);
            notes = text(v[1]);
        }
        // Also catches a value that is neither an object nor a two-element array, since the
        // optionals are then still empty.
        if (!version || !notes) return ok = false, std::nullopt;
        return Changelog{std::move(*version), std::move(*notes)};
    }

    std::optional<Release> release(const json& v) const {
        const json* latest = nullptr;
        const json* available = nullptr;
        const json* notes = nullptr;
        std::string notes_path;
        if (v.is_object()) {
            if (duplicates.count("")) return std::nullopt;
            auto latest_it = v.find("latestVersion");
            auto available_it = v.find("updateAvailable");
            if (latest_it == v.end() || available_it == v.end()) return std::nullopt;
            latest = &*latest_it;
            available = &*available_it;
            // A missing changelog is accepted just like an explicit null; the array form must
            // always carry its third element.
            if (auto it = v.find("changelog"); it != v.end()) notes = &*it;
            notes_path = "/changelog";
        } else if (v.is_array() && v.size() == 3) {
            latest = &v[0];
            available = &v[1];
            notes = &v[2];
            // Has to equal the pointer DuplicateKeys builds for the third element, whose index is
            // 2.
            notes_path = "/2";
        } else {
            return std::nullopt;
        }
        std::optional<std::string> version = text(*latest);
        if (!version || !available->is_boolean()) return std::nullopt;
        Release r{std::move(*version), available->get<bool>(), std::nullopt};
        if (notes) {
            bool ok = false;
            r.changelog = changelog(*notes, notes_path, ok);
            if (!ok) return std::nullopt;
        }
        return r;
    }
};

}  // namespace

std::string base_address() {
    if (const char* env = std::getenv("ORVANTA_UPDATE_BASE"); env && *env) {
        std::string candidate = env;
        // The override counts only when its host is loopback; any other value is silently ignored
        // in favour of the built-in address.
        if (net::is_loopback(net::parse_url(candidate).host)) return candidate;
    }
    return ORVANTA_UPDATE_BASE_URL;
}

std::string request_url(std::string_view base, std::string_view language) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // Only the part before the first hyphen is sent: "pt-BR" becomes "pt", and "de" stays whole
    // because substr clamps npos.
    std::string_view lang = language.substr(0, language.find('-'));
    if (lang.empty()) lang = "en";
    std::string url(base);
    url += "/updatecheck?name=Orvanta&platform=linux&architecture=x64&currentVersion=" ORVANTA_VERSION "&lang=";
    url += lang;
    return url;
}

// Parse errors, whether reported by the first pass or thrown by the second, end as Invalid, just
// like a well-formed body of the wrong shape.
UpdateCheckResult read_release(std::string_view body) {
    try {
        DuplicateKeys dups;
        // Strict: nothing but white space may follow the value.
        if (!json::sax_parse(body, &dups, json::input_format_t::json, true)) return error_of(UpdateError::Kind::Invalid);
        json doc = json::parse(body);
        if (std::optional<Release> r = Reader{dups.paths}.release(doc)) return std::move(*r);
    } catch (const json::exception&) {
    }
    return error_of(UpdateError::Kind::Invalid);
}

UpdateError error_from_transport(const net::Outcome& outcome) {
    if (outcome.failure == net::Failure::Timeout) return error_of(UpdateError::Kind::Timeout);
    return error_of(UpdateError::Kind::Network, outcome.error_text);
}

UpdateCheckResult check(std::string_view language, const CheckParams& params) {
    net::Request r;
    // An explicit params.base is used as given; the loopback rule applies only to the environment
    // override.
    r.url = request_url(params.base.empty() ? base_address() : params.base, language);
    r.connect_timeout = params.connect_timeout;
    r.total_timeout = params.total_timeout;
    r.max_body = params.max_body;
    r.ca_file = params.ca_file;
    r.resolve = params.resolve;
    r.want_body = [](long status) { return status != 404; };
    net::Outcome o = net::perform(std::move(r));
    // Declining the body happens only for a 404 through want_body, so this is an answer and has to
    // be recognised before the failure test.
    if (o.body_skipped) return error_of(UpdateError::Kind::NotPublished);
    if (o.failure != net::Failure::None) return error_from_transport(o);
    if (o.status == 404) return error_of(UpdateError::Kind::NotPublished);
    if (o.status != 200) return UpdateError{UpdateError::Kind::Http, static_cast<std::uint16_t>(o.status), {}};
    // The body is read as text; bytes that are not UTF-8 fail the reading.
    if (!text::valid_utf8(o.body)) return error_of(UpdateError::Kind::Network, "answer is not valid UTF-8");
    return read_release(o.body);
}

std::string current_language_code() {
    std::size_t index = i18n::current_language();
    return std::string(index < i18n::LANGUAGE_COUNT ? i18n::LANGUAGES[index].code : "en");
}

void sleep_monotonic(std::chrono::nanoseconds period) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Adding the current nanoseconds first carries whole seconds over and keeps tv_nsec below one
    // second, as clock_nanosleep requires: 0.9 s plus a period of 1.5 s gives 2.4 s, so tv_sec
    // grows by 2 and tv_nsec becomes 400000000.
    auto total = std::chrono::nanoseconds(deadline.tv_nsec) + period;
    deadline.tv_sec += static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(total).count());
    deadline.tv_nsec = static_cast<long>((total % std::chrono::seconds(1)).count());
    // An absolute deadline makes a resumed sleep wait only what is left.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// The first check runs at once, and the loop ends when deps.sleep returns false. The language is
// asked for again each round, so a change takes effect at the next check. A failed check is not
// retried sooner.
void daily_loop(const std::function<void(UpdateCheckResult)>& answer, const LoopDeps& deps) {
    do {
        UpdateCheckResult result = deps.check(deps.language());
        answer(std::move(result));
    } while (deps.sleep(CHECK_PERIOD));
}

// Taking the callback by value keeps it alive for as long as the loop runs on this thread.
void thread_entry(std::function<void(UpdateCheckResult)> answer) { daily_loop(answer); }

}  // namespace update
