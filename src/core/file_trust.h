#pragma once
// Whether a file or folder the program keeps for itself is the user's alone:
// a file another local user can replace or write is never trusted, as ssh
// treats its keys and tmux its socket folder.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace core {

// The tag of an entry of a POSIX access ACL, as the kernel stores it.
enum class AclTag : std::uint16_t {
    UserObj = 0x01,   // the owner
    User = 0x02,      // a named user
    GroupObj = 0x04,  // the owning group
    Group = 0x08,     // a named group
    Mask = 0x10,      // the most any named entry or the owning group gets
    Other = 0x20,
};

inline constexpr std::uint16_t k_acl_write = 2;

struct AclEntry {
    AclTag tag = AclTag::Other;
    std::uint16_t perm = 0;  // 4 read, 2 write, 1 execute
    std::uint32_t id = 0;    // uid or gid of a named entry
};

// What decides the answer, as fstat and the access ACL give it.
struct Ownership {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;            // with an ACL mask, its group bits are the mask
    std::vector<AclEntry> acl;  // the access ACL, empty when the mode says all
    bool acl_unreadable = false;  // an ACL stands there that could not be read
};

enum class Trust : std::uint8_t {
    Own = 0,            // the user's, writable by nobody else
    OtherOwner = 1,     // belongs to another user
    WorldWritable = 2,  // every user may write it
    GroupWritable = 3,  // its group may write it and has members besides the user
    AclWritable = 4,    // its ACL lets another user, or a group with others in it, write (or cannot be read)
};

// The entries of the attribute "system.posix_acl_access" (a 4-byte version 2,
// then 8-byte entries: tag, perm, id, little-endian); none when malformed.
std::optional<std::vector<AclEntry>> parse_access_acl(std::string_view xattr);

// The owner, group and mode of `st` with the access ACL of `fd`, read from
// the descriptor so that it is the same file.
Ownership ownership_of(int fd, const struct stat& st);

// Whether group `gid` holds nobody but `user`: none of its listed members is
// another, and no other account has it as its primary group (the private
// group a umask of 002 goes with). A group the system does not know is not.
// Walks the account list: only asked for a group-writable file.
bool group_is_private(gid_t gid, uid_t user);
// Whether the system knows group `gid` at all.
bool group_known(gid_t gid);
// The account name of `user`; empty when the system knows none.
std::string account_name(uid_t user);
// An account or a group as the user knows it, by name where the system has
// one, with its number after it: "orvtest2, uid 1002", or "uid 1002".
std::string user_label(uid_t user);
std::string group_label(gid_t gid);

using PrivateGroup = std::function<bool(gid_t gid, uid_t user)>;

// How far `user` may trust what `o` describes.
Trust trust_of(const Ownership& o, uid_t user, const PrivateGroup& private_group = group_is_private);

// How far `user` may trust the folder that holds one of the program's own
// folders: whoever may write it can rename that folder aside and have a
// fresh one made in its place. Root may own it, and the sticky bit (as on
// /tmp) keeps others from renaming what is not theirs.
Trust parent_trust_of(const Ownership& o, uid_t user, const PrivateGroup& private_group = group_is_private);

// The named ACL entry that lets someone other than `user` write, for
// saying which; none when there is none.
std::optional<AclEntry> acl_writer(const Ownership& o, uid_t user, const PrivateGroup& private_group = group_is_private);

}  // namespace core
