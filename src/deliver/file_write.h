#pragma once
// Writing a whole buffer to a descriptor, and replacing a file whole, shared
// by the delivery worker and the PDF writers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sys/types.h>
#include <vector>

#include "core/result.h"

namespace deliver {

// Writes every byte, then closes `fd` (always). Error detail: the system
// error text.
Result<void> write_all_and_close(int fd, const std::vector<std::uint8_t>& bytes);

// One file written whole under a temporary name and then renamed in place
// of what `target` names, so that the file keeps what it is: a symbolic
// link stays a link and the file it leads to gets the bytes, the old file's
// mode is kept, and a file the user made read-only is refused. A file with
// more than one hard link is replaced like any other: the name written gets
// the new file and the other names keep the old one, so that a kill never
// leaves a half-written file under any name. The temporary
// ("<name>.<n>.<pid>.part" beside the file) is removed on every failure,
// when the object goes unfinished, and by remove_temporaries_in_flight.
class Replacement {
public:
    // Error keys: "refused" (a read-only file, a path holding a NUL, or
    // writing has stopped for the exit), "create" (the temporary, whose
    // name goes to `tried` when given, could not be made); the detail is
    // the system error text.
    static Result<Replacement> begin(const std::filesystem::path& target, std::size_t max_name = 255,
                                     std::filesystem::path* tried = nullptr);

    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&&) = delete;
    ~Replacement();

    // The file that gets the bytes (the end of the target's links).
    const std::filesystem::path& destination() const { return m_destination; }
    const std::filesystem::path& temporary() const { return m_temporary; }

    // Writes `bytes` and puts them in place. Error keys: "write", or
    // "rename" for the last step; the detail is the system error text.
    Result<void> commit(const std::vector<std::uint8_t>& bytes);

private:
    Replacement() = default;
    void abandon();

    std::filesystem::path m_destination, m_temporary;
    int m_fd = -1;
};

// Writes `bytes` over `target` through a Replacement. Error detail: the
// system error text.
Result<void> replace_file(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes);

// For an exit that cannot wait any longer: removes every temporary still
// being written and makes later writes fail. A write that is putting its
// file in place finishes that step first.
void remove_temporaries_in_flight();

// From now on every temporary a Replacement makes is noted in `record` with
// this process's id until it is put in place or removed, so that the next
// start can remove what a killed write left. Without a call nothing is noted.
// The record's lock is waited for a second at most: when another process
// holds it longer, noting stops for the rest of the run (said once on
// standard error) and the writes go on.
void record_temporaries_in(const std::filesystem::path& record);

// Removes each temporary `record` notes whose writing process is gone and
// that is still what that process made: the same regular file, owned by this
// user, under a name it makes for its temporaries (with its id). Nothing
// else is ever removed, whatever looks like a temporary, and nothing at all
// from a record that another account owns or may write. Entries of live
// writers stay; the others are dropped. Failures are ignored; a lock held
// elsewhere past the wait ends the noting as above.
void remove_temporaries_of_ended_writes(const std::filesystem::path& record);

}  // namespace deliver

namespace deliver {

// Held by an export or a print from the moment it is asked for until its
// file is written; the exit waits until none is held, as it waits for the
// delivery worker's saves.
class WorkInFlight {
public:
    WorkInFlight();
    ~WorkInFlight();
    WorkInFlight(const WorkInFlight&) = delete;
    WorkInFlight& operator=(const WorkInFlight&) = delete;
};

// Blocks until no WorkInFlight is held.
void wait_work_in_flight();

}  // namespace deliver
