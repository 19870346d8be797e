#pragma once
// Single instance: the running instance holds an exclusive lock on
// instance.lock and on its folder for its whole life, listens on a loopback TCP port and writes
// the port and a secret token into instance.port (mode 0600), both beside
// settings.json. Neither file, nor their folder, is believed unless it is
// the user's and no other user can write it (nor rename the folder aside),
// and nothing is sent to a listener of another user. Whether an instance runs is
// decided by the lock alone: the port file of a process that died stays
// behind, and a crowd of connections must not make a later start believe
// nobody is there. A later start sends
// "<token> <command>\n" and ends when it reads "ok\n". Commands: "show",
// "capture <word>", "open <absolute path>". The answer is "ok\n" only for a
// request handed on; a capture dropped because one runs gets "busy\n", an
// open the program refused (its editor keeps changes) "refused\n", one
// whose file it could not read as a picture "unreadable\n", a command that
// is none of the three "invalid\n".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <sys/stat.h>

#include "core/command.h"

// What the program made of an open request that a requester waits for.
enum class OpenAnswer : std::uint8_t {
    Taken = 0,       // opened, or handed on to a newer request
    Refused = 1,     // an editor keeps its changes
    Unreadable = 2,  // not a file, or no picture could be read from it
};

namespace instance {

// A file a later start asks to open.
struct OpenRequest {
    std::filesystem::path path;
    // Set by a requester that waits for the answer: what became of the
    // file (the notice says why when it was not opened).
    std::shared_ptr<std::promise<OpenAnswer>> taken;
};
// What the server hands on to the UI thread: a command (a capture claimed
// first) or a file to open.
using Handed = std::variant<CommandPayload, OpenRequest>;

// What the server reaches of the application.
struct Ports {
    std::shared_ptr<CommandSink> commands;  // claims a capture before it is handed on
    std::function<void(Handed)> hand_on;    // to the UI thread; any thread
};

constexpr std::size_t k_token_len = 32;
constexpr std::size_t k_max_command = 4095;                       // bytes, without the line feed
constexpr std::size_t k_max_line = k_token_len + 1 + k_max_command + 1;  // 4129
// Connections still waiting for their line; the oldest goes when another comes.
constexpr std::size_t k_max_waiting = 64;

// instance.port in the folder of the settings file.
std::filesystem::path port_file_path(const std::filesystem::path& settings_file);
// instance.lock in the folder of the settings file.
std::filesystem::path lock_file_path(const std::filesystem::path& settings_file);

// What a path is to the instance, which decides the command that mends it.
enum class Place : std::uint8_t {
    File = 0,    // instance.lock or instance.port: 0600
    Folder = 1,  // the folder of both: 0700, with what is in it
    Parent = 2,  // the folder above it: nobody else writes it
};

// Why the folder or a file of the instance cannot be trusted (the text of
// the line on standard error, naming `path` and ending with the command
// that makes it the user's again), none when it is the user's own and no
// other user can write it. Another user who can write them could hold the
// lock and name a listener of their own in instance.port. `fd` is the open
// file `st` describes; its ACL is read from it.
std::optional<std::string> untrusted(const std::filesystem::path& path, int fd, const struct stat& st, Place place);

// A folder of the instance files, or the one above, that belongs to
// another user and so cannot even be opened.
struct ForeignFolder {
    std::filesystem::path path;
    uid_t owner = 0;
    std::string give_back;  // the command that makes it the user's again
};

// The exclusive lock (flock) whose holder is the instance: on instance.lock
// and on the folder itself, so that a start that cannot use instance.lock (a
// folder or a link stands there) still meets the instance on the folder.
// Taking never waits; the descriptors are close-on-exec, so programs
// started later never keep them, and the lock ends with the process however
// it ends.
class InstanceLock {
public:
    // Untrusted: the folder above, the folder or the file is not the user's
    // alone (error() says which and why); nothing there may be believed.
    enum class State : std::uint8_t { Taken = 0, Held = 1, Failed = 2, Untrusted = 3 };

    // Creates the folder (0700) and the file (0600) when missing; the file
    // is not opened through a link, nor waits on a FIFO. Another user's
    // entry at its name, of any type, is Untrusted.
    static InstanceLock try_take(const std::filesystem::path& lock_file);

    InstanceLock() = default;
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    ~InstanceLock();

    State state() const { return m_state; }
    // Failed, Untrusted: why. Taken, Held: why instance.lock cannot be used
    // when the folder's lock decided alone, else empty.
    const std::string& error() const { return m_error; }
    // Failed: the folder that kept it from being opened, when another user's.
    const std::optional<ForeignFolder>& foreign_folder() const { return m_foreign; }

private:
    void release();

    int m_fd = -1;         // instance.lock
    int m_folder_fd = -1;  // its folder
    State m_state = State::Failed;
    std::string m_error;
    std::optional<ForeignFolder> m_foreign;
};

}  // namespace instance

// Why a request was not handed over.
struct HandOverFailure {
    enum class Kind : std::uint8_t {
        NoAnswer = 0,   // nobody answered (no readable port file, no listener, no reply)
        Answered = 1,   // the instance answered, but not "ok"
        Untrusted = 2,  // the port file is not the user's alone, or names another user's listener: nothing was sent
        Ended = 3,      // the instance ended meanwhile (`gone` said so)
    };
    Kind kind = Kind::NoAnswer;
    std::string why;  // English; for Untrusted, the French text of the refusal line
};

class InstanceClient {
public:
    // Port (first line, optional "+") and token (second line); none when the
    // file is not a regular file (never read through a link or from a FIFO),
    // is too large, malformed, or is not the user's alone.
    static std::optional<std::pair<std::uint16_t, std::string>> read_port_file(const std::filesystem::path& path);
    // Whether `message` (a command ending with its one line feed) fits the
    // request line: no other line break, valid UTF-8, at most 4095 bytes
    // before the line feed. A message that does not fit must not be sent.
    static bool can_send(std::string_view message);
    // Blocks up to ~2.2 s. True when the running instance answered "ok".
    static bool send(const std::filesystem::path& port_file, std::string_view message);
    // Hands `message` to an instance known to run (its lock is held): tries
    // again while the port file is missing or nobody answers (the instance
    // may still be starting, ending, or too busy to answer), until
    // `patience` has passed or `gone` (asked after each such try) says the
    // instance has ended. A port file that is not the user's alone, or
    // that names another user's listener, ends it at once, with nothing
    // sent. None when it answered "ok".
    static std::optional<HandOverFailure> hand_over(const std::filesystem::path& port_file, std::string_view message,
                                                    std::chrono::milliseconds patience,
                                                    const std::function<bool()>& gone = {});
    // What accepts connections at the port instance.port names (nothing is
    // sent); for a start that has no request it can send.
    struct Listening {
        bool answers = false;                  // the user's own listener
        std::optional<std::string> untrusted;  // the port file, or whose listener it names, is not the user's
    };
    static Listening listening(const std::filesystem::path& port_file);
};

struct InstanceCommand {
    enum class Kind : std::uint8_t { Command = 0, OpenPath = 1, Invalid = 2 };
    Kind kind = Kind::Invalid;
    Command command = Command::Region;  // Command: Show or a capture
    std::string path;       // OpenPath: begins with "/"

    static InstanceCommand parse(std::string_view text);
    friend bool operator==(const InstanceCommand&, const InstanceCommand&) = default;
};

struct InstanceServerOptions {
    // Whole time a client has to deliver its line. A second start sends it
    // at once after connecting, so a connection silent for this long is
    // not one.
    std::chrono::milliseconds read_timeout{1000};
    // How long an open request waits for the program's decision; past it
    // the request counts as handed on (a start waits 2 s for its answer).
    std::chrono::milliseconds decide_timeout{1500};
    // Connections open, shared with whoever wants to watch them; made by
    // the server when empty.
    std::shared_ptr<std::atomic<int>> connections;
};

class InstanceServer {
public:
    // Body of the listener thread: accepts and serves until the socket is
    // shut down or closed. Each request is answered as soon as its whole
    // line is in; connections that send nothing never hold up another.
    static void accept_loop(int listen_fd, std::string token, instance::Ports ports,
                            InstanceServerOptions options = {});
};

namespace instance {

// Ends the listener thread from another thread: shuts its socket down and
// waits until the thread has closed it, with every connection it held (those
// not answered yet get no reply). Once stop() returned, nothing is answered
// any more.
class ServerStop {
public:
    explicit ServerStop(int listen_fd) : m_fd(listen_fd) {}
    // Any thread, any number of times; blocks at most `wait`.
    void stop(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    // The listener thread, once accept_loop returned: closes the socket.
    void listener_ended();

private:
    std::mutex m_mutex;
    std::condition_variable m_ended_cv;
    int m_fd;              // guarded by m_mutex
    bool m_ended = false;  // guarded by m_mutex
};

struct ServerStart {
    bool running = false;    // every step succeeded
    std::string failure;     // else what failed, as the line on standard error says it
    std::uint16_t port = 0;  // meaningful only while running
    std::shared_ptr<ServerStop> stop;  // set while running
};

// Starts the single-instance server of a normal start: listening socket,
// fresh token, instance.port written beside `settings_file` (0600 from its
// creation, replaced by a rename), then the listener thread. A failure prints
// one line on standard error and gives running == false. No settings path:
// no server, no message.
ServerStart start_server(Ports ports, const std::optional<std::filesystem::path>& settings_file,
                         InstanceServerOptions options = {});

// A token of 32 lower-case hex digits from two random 64-bit values.
std::string make_token();

}  // namespace instance
