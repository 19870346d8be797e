#include "core/file_trust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace core {

namespace {

// Runs `lookup` (a getpw*_r / getgr*_r call on the buffer it is given)
// with a buffer grown while the answer does not fit; its last result.
template <typename Lookup>
int with_buffer(int size_name, std::vector<char>& buf, Lookup lookup) {
    if (buf.empty()) {
        const long n = ::sysconf(size_name);
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 16384);
    }
    for (;;) {
        const int r = lookup(buf.data(), buf.size());
        if (r != ERANGE || buf.size() >= (1u << 20)) return r;
        buf.resize(buf.size() * 2);
    }
}

// The account name of `user`; empty when the system knows none.
std::string account_name(uid_t user) {
    std::vector<char> buf;
    passwd pw{};
    passwd* found = nullptr;
    const int r = with_buffer(_SC_GETPW_R_SIZE_MAX, buf,
                              [&](char* b, std::size_t n) { return ::getpwuid_r(user, &pw, b, n, &found); });
    return r == 0 && found && found->pw_name ? std::string(found->pw_name) : std::string();
}

// Whether the group's member list names nobody but `name`; false when the
// group is unknown.
bool members_only(gid_t gid, const std::string& name) {
    std::vector<char> buf;
    group gr{};
    group* found = nullptr;
    const int r = with_buffer(_SC_GETGR_R_SIZE_MAX, buf,
                              [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &gr, b, n, &found); });
    if (r != 0 || !found) return false;
    for (char** m = found->gr_mem; m && *m; ++m)
        if (name.empty() || name != *m) return false;
    return true;
}

// Whether an account other than `user` has `gid` as its primary group.
bool primary_of_another(gid_t gid, uid_t user) {
    std::vector<char> buf;
    bool other = false;
    ::setpwent();
    for (;;) {
        passwd pw{};
        passwd* found = nullptr;
        // A too small buffer leaves the entry to be read again.
        const int r = with_buffer(_SC_GETPW_R_SIZE_MAX, buf,
                                  [&](char* b, std::size_t n) { return ::getpwent_r(&pw, b, n, &found); });
        if (r != 0 || !found) break;
        if (found->pw_gid == gid && found->pw_uid != user) {
            other = true;
            break;
        }
    }
    ::endpwent();
    return other;
}

}  // namespace

bool group_is_private(gid_t gid, uid_t user) {
    return members_only(gid, account_name(user)) && !primary_of_another(gid, user);
}

Trust trust_of(const Ownership& o, uid_t user, const PrivateGroup& private_group) {
    if (o.owner != user) return Trust::OtherOwner;
    if (o.mode & S_IWOTH) return Trust::WorldWritable;
    if ((o.mode & S_IWGRP) && !(private_group && private_group(o.group, user))) return Trust::GroupWritable;
    return Trust::Own;
}

}  // namespace core
