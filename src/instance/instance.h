#pragma once
// Single instance: the running instance listens on a loopback TCP port and
// writes the port and a secret token into instance.port (mode 0600) beside
// settings.json. A later start sends "<token> <command>\n" and ends when it
// reads "ok\n". Commands: "show", "capture <word>", "open <absolute path>".

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct AppShared;

namespace instance {

constexpr std::size_t k_token_len = 32;
constexpr std::size_t k_max_command = 4095;                       // bytes, without the line feed
constexpr std::size_t k_max_line = k_token_len + 1 + k_max_command + 1;  // 4129
constexpr int k_max_connections = 8;

// instance.port in the folder of the settings file.
std::filesystem::path port_file_path(const std::filesystem::path& settings_file);

}  // namespace instance

class InstanceClient {
public:
    // Port (first line, optional "+") and token (second line); none when the
    // file is unreadable or malformed.
    static std::optional<std::pair<std::uint16_t, std::string>> read_port_file(const std::filesystem::path& path);
    // Whether `message` (a command ending with its one line feed) fits the
    // request line: no other line break, valid UTF-8, at most 4095 bytes
    // before the line feed. A message that does not fit must not be sent.
    static bool can_send(std::string_view message);
    // Blocks up to ~2.2 s. True when the running instance answered "ok".
    static bool send(const std::filesystem::path& port_file, std::string_view message);
};

struct InstanceCommand {
    enum class Kind : std::uint8_t { Command = 0, OpenPath = 1, Invalid = 2 };
    Kind kind = Kind::Invalid;
    std::uint8_t code = 0;  // Command: 11 (show) or a capture mode code
    std::string path;       // OpenPath: begins with "/"

    static InstanceCommand parse(std::string_view text);
    friend bool operator==(const InstanceCommand&, const InstanceCommand&) = default;
};

struct InstanceServerOptions {
    // Whole time a client has to deliver its line.
    std::chrono::milliseconds read_timeout{5000};
    // Places in use, shared with whoever wants to watch them; made by the
    // server when empty.
    std::shared_ptr<std::atomic<int>> connections;
};

class InstanceServer {
public:
    // Body of the listener thread: accepts until the socket is shut down or
    // closed. Each connection is served on its own detached thread; a
    // ninth concurrent one is closed at once.
    static void accept_loop(int listen_fd, std::string token, std::shared_ptr<AppShared> shared,
                            InstanceServerOptions options = {});
    // Serves one request and closes `fd`; the connection's place in
    // `counter` is given back on every way out.
    static void serve_connection(int fd, std::string token, std::shared_ptr<std::atomic<int>> counter,
                                 std::shared_ptr<AppShared> shared, InstanceServerOptions options = {});
};

namespace instance {

struct ServerStart {
    bool running = false;    // every step succeeded
    std::uint16_t port = 0;  // meaningful only while running
};

// Starts the single-instance server of a normal start: listening socket,
// fresh token, instance.port written beside `settings_file` (0600 from its
// creation, replaced by a rename), then the listener thread. A failure prints
// one line on standard error and gives running == false. No settings path:
// no server, no message.
ServerStart start_server(std::shared_ptr<AppShared> shared, const std::optional<std::filesystem::path>& settings_file,
                         InstanceServerOptions options = {});

// A token of 32 lower-case hex digits from two random 64-bit values.
std::string make_token();

}  // namespace instance
