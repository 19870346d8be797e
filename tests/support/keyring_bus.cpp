/*
 * Runs a private D-Bus session bus in a temporary folder and starts either gnome-keyring-daemon or
 * a scripted fake Secret Service on it. The constructor builds the folder, an environment that
 * points into it and the bus, then moves the test process itself onto that bus. The other methods
 * run command-line tools with the same environment, so they meet the same bus and the same home.
 * One of the two services has to be started before items can be stored or looked up.
 */
#include "support/keyring_bus.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/session_bus.h"
#include "support/settings_env.h"

namespace testsupport {
namespace {

// Wraps text in single quotes for sh. A quote inside closes the string, adds an escaped quote and
// opens it again: a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

KeyringBus::KeyringBus() {
    char tmpl[] = "/tmp/orvanta-keyring-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        ADD_FAILURE() << "mkdtemp";
        return;
    }
    m_dir = tmpl;
    // Everything under the throw-away folder: D-Bus activation would
    // otherwise start a daemon on the developer's own home.
    for (const char* d : {"home", "data", "config", "cache", "runtime"}) std::filesystem::create_directories(m_dir / d);
    ::chmod((m_dir / "runtime").c_str(), 0700);
    // Child processes get this copy. The test process's own environment is changed only further
    // down, once the bus is up.
    m_env = current_env();
    m_env["HOME"] = (m_dir / "home").string();
    m_env["XDG_DATA_HOME"] = (m_dir / "data").string();
    m_env["XDG_CONFIG_HOME"] = (m_dir / "config").string();
    m_env["XDG_CACHE_HOME"] = (m_dir / "cache").string();
    m_env["XDG_RUNTIME_DIR"] = (m_dir / "runtime").string();
    // Programs started with this environment find no X display; prompts_on later names one to
    // services the bus starts, and this copy stays without it.
    m_env.erase("DISPLAY");
    // A socket path, without the daemon's id: a bus started again there
    // has the same address.
    m_address = "unix:path=" + (m_dir / "bus").string();
    // On failure the test process keeps the environment it had, and the destructor still removes
    // the folder.
    if (!start_bus()) return;
    m_env["DBUS_SESSION_BUS_ADDRESS"] = m_address;
    for (const auto& [k, v] : m_env)
        if (k == "DBUS_SESSION_BUS_ADDRESS" || k.starts_with("XDG_") || k == "HOME") ::setenv(k.c_str(), v.c_str(), 1);
    ::unsetenv("DISPLAY");
    // GLib ends a process whose session bus connection closes; this bus goes
    // at the end of the case while abandoned keyring calls may still hold it.
    platform::hold_session_bus();
}

// Serves both the first start and a restart, so it clears what an earlier bus left. An old socket
// file would keep the new daemon from binding, and an old bus.out already holds a newline, which
// would end the wait below at once.
bool KeyringBus::start_bus() {
    std::error_code ec;
    std::filesystem::remove(m_dir / "bus", ec);
    std::filesystem::remove(m_dir / "bus.out", ec);
    m_bus = start_process({"dbus-daemon", "--session", "--nofork", "--address=" + m_address, "--print-address=1"},
                          m_env, m_dir / "bus.out", m_dir / "bus.err", {-1, true});
    // The daemon prints its address followed by a newline once it listens, so a full line means
    // that clients can connect.
    if (!wait_until([&] { return read_bytes(m_dir / "bus.out").find('\n') != std::string::npos; }, 10)) {
        ADD_FAILURE() << "dbus-daemon gave no address: " << read_bytes(m_dir / "bus.err");
        return false;
    }
    return true;
}

bool KeyringBus::restart(const std::string& password) {
    // The daemon we started, by the id the bus knows it by.
    const auto owner = run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                    "/org/freedesktop/DBus", "--method",
                                    "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.secrets"},
                                   m_env, 10);
    std::string digits;
    for (char c : owner.out)
        if (c >= '0' && c <= '9') digits += c;
        else if (!digits.empty() && c == ',') break;
    if (owner.status != 0 || digits.empty() || digits.find_first_not_of('0') == std::string::npos) {
        ADD_FAILURE() << "no keyring daemon on the bus: " << owner.err;
        return false;
    }
    const pid_t daemon = pid_t(std::stol(digits));
    ::kill(daemon, SIGTERM);
    m_bus.reset();
    if (!wait_until([&] { return ::kill(daemon, 0) != 0; }, 10)) {
        ADD_FAILURE() << "the keyring daemon does not end";
        return false;
    }
    // The bus comes first, because the keyring daemon has to connect to it; when the bus fails,
    // the daemon is not tried.
    return start_bus() && start_keyring(password);
}

// The processes go before the folder, since they have their sockets and output files in it.
KeyringBus::~KeyringBus() {
    m_fake.reset();
    m_bus.reset();  // the keyring daemon ends with its bus
    std::error_code ec;
    // The path is empty when the folder could not be made. Errors in removal are dropped, so a
    // leftover file does not fail the test.
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
}

bool KeyringBus::start_keyring(const std::string& password) {
    // The daemon reads the password from its standard input up to the end, and printf %s adds no
    // newline that would become part of it. The status is that of the daemon, the last command in
    // the pipe.
    const auto r = run_command(
        {"sh", "-c", "printf %s " + shell_quote(password) + " | gnome-keyring-daemon --unlock --components=secrets"},
        m_env, 20);
    if (r.status != 0) {
        ADD_FAILURE() << "gnome-keyring-daemon: " << r.err;
        return false;
    }
    return true;
}

bool KeyringBus::lock() {
    // The bracketed argument is GVariant text for an array with one object path, the type that
    // Lock takes.
    const auto r = run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                                "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                                "[objectpath '/org/freedesktop/secrets/collection/login']"},
                               m_env, 10);
    // True means that the call was answered without an error. The reply, which lists what was
    // locked, is not read.
    return r.status == 0;
}

bool KeyringBus::prompts_on(const XSession& x) {
    // Changes the environment the bus gives to services it starts from now on; a prompter that is
    // already running keeps its old one.
    std::vector<std::string> update{"dbus-update-activation-environment", "DISPLAY=" + x.display()};
    const Env xenv = x.env();
    // Passed on only when the X session uses an authority file.
    if (const auto a = xenv.find("XAUTHORITY"); a != xenv.end()) update.push_back("XAUTHORITY=" + a->second);
    return run_command(update, m_env, 10).status == 0;
}

bool KeyringBus::start_fake(const std::string& mode, const std::vector<std::string>& items) {
    std::vector<std::string> argv{"/usr/bin/python3", std::string(ORVANTA_SOURCE_DIR) + "/tests/ai/fake_secret_service.py", mode};
    argv.insert(argv.end(), items.begin(), items.end());
    m_fake = start_process(argv, m_env, m_dir / "fake.out", m_dir / "fake.err", {-1, true});
    // The script has to print "ready" before a test may call it; until then its bus name may have
    // no owner.
    if (!wait_until([&] { return read_bytes(m_dir / "fake.out").find("ready") != std::string::npos; }, 15)) {
        ADD_FAILURE() << "fake Secret Service did not start: " << read_bytes(m_dir / "fake.err");
        return false;
    }
    return true;
}

bool KeyringBus::store(const std::string& service, const std::string& user, const std::string& secret) {
    // secret-tool reads the secret from standard input. The label is only for display; service and
    // username are the attributes that lookup searches by.
    const auto r = run_command({"sh", "-c", "printf %s " + shell_quote(secret) +
                                                             " | secret-tool store --label=seed service " +
                                                             shell_quote(service) + " username " + shell_quote(user)},
                                            m_env, 20);
    return r.status == 0;
}

std::optional<std::string> KeyringBus::lookup(const std::string& service, const std::string& user) {
    const auto r = run_command({"secret-tool", "lookup", "service", service, "username", user}, m_env, 20);
    // A missing item and a failed call both give none.
    if (r.status != 0) return std::nullopt;
    return r.out;
}

}  // namespace testsupport
