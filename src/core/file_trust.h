#pragma once
// Whether a file or folder the program keeps for itself is the user's alone:
// a file another local user can replace or write is never trusted, as ssh
// treats its keys and tmux its socket folder.

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace core {

// What decides the answer, as fstat gives it.
struct Ownership {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

enum class Trust : std::uint8_t {
    Own = 0,            // the user's, writable by nobody else
    OtherOwner = 1,     // belongs to another user
    WorldWritable = 2,  // every user may write it
    GroupWritable = 3,  // its group may write it and has members besides the user
};

// Whether group `gid` holds nobody but `user`: none of its listed members is
// another, and no other account has it as its primary group (the private
// group a umask of 002 goes with). A group the system does not know is not.
// Walks the account list: only asked for a group-writable file.
bool group_is_private(gid_t gid, uid_t user);

using PrivateGroup = std::function<bool(gid_t gid, uid_t user)>;

// How far `user` may trust what `o` describes.
Trust trust_of(const Ownership& o, uid_t user, const PrivateGroup& private_group = group_is_private);

}  // namespace core
