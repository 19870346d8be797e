#include "core/file_trust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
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

// The system's entry of group `gid` (in `gr`, its strings in `buf`); none
// when it knows no such group.
const group* find_group(gid_t gid, group& gr, std::vector<char>& buf) {
    group* found = nullptr;
    const int r = with_buffer(_SC_GETGR_R_SIZE_MAX, buf,
                              [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &gr, b, n, &found); });
    return r == 0 ? found : nullptr;
}

// Whether the group's member list names nobody but `name`; false when the
// group is unknown.
bool members_only(gid_t gid, const std::string& name) {
    std::vector<char> buf;
    group gr{};
    const group* found = find_group(gid, gr, buf);
    if (!found) return false;
    for (char** m = found->gr_mem; m && *m; ++m)
        if (name.empty() || name != *m) return false;
    return true;
}

// Whether an account other than `user` has `gid` as its primary group.
bool primary_of_another(gid_t gid, uid_t user) {
    // The walk's place in the account list is one for the whole process:
    // the save thread and the UI thread may both ask.
    static std::mutex walk;
    std::lock_guard hold(walk);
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

std::string account_name(uid_t user) {
    std::vector<char> buf;
    passwd pw{};
    passwd* found = nullptr;
    const int r = with_buffer(_SC_GETPW_R_SIZE_MAX, buf,
                              [&](char* b, std::size_t n) { return ::getpwuid_r(user, &pw, b, n, &found); });
    return r == 0 && found && found->pw_name ? std::string(found->pw_name) : std::string();
}

std::string user_label(uid_t user) {
    const std::string name = account_name(user);
    return (name.empty() ? "" : name + ", ") + "uid " + std::to_string(user);
}

std::string group_label(gid_t gid) {
    std::vector<char> buf;
    group gr{};
    const group* found = find_group(gid, gr, buf);
    const std::string name = found && found->gr_name ? found->gr_name : "";
    return (name.empty() ? "" : name + ", ") + "gid " + std::to_string(gid);
}

bool group_is_private(gid_t gid, uid_t user) {
    return members_only(gid, account_name(user)) && !primary_of_another(gid, user);
}

bool group_known(gid_t gid) {
    std::vector<char> buf;
    group gr{};
    return find_group(gid, gr, buf) != nullptr;
}

std::optional<std::vector<AclEntry>> parse_access_acl(std::string_view xattr) {
    const auto le = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes; i-- > 0;) v = v << 8 | static_cast<unsigned char>(xattr[at + static_cast<std::size_t>(i)]);
        return v;
    };
    if (xattr.size() < 4 || (xattr.size() - 4) % 8 != 0 || le(0, 4) != 2) return std::nullopt;
    std::vector<AclEntry> out;
    for (std::size_t at = 4; at < xattr.size(); at += 8) {
        const auto tag = static_cast<AclTag>(le(at, 2));
        switch (tag) {
            case AclTag::UserObj: case AclTag::User: case AclTag::GroupObj:
            case AclTag::Group: case AclTag::Mask: case AclTag::Other: break;
            default: return std::nullopt;
        }
        out.push_back({tag, static_cast<std::uint16_t>(le(at + 2, 2)), le(at + 4, 4)});
    }
    return out;
}

Ownership ownership_of(int fd, const struct stat& st) {
    Ownership o;
    o.owner = st.st_uid;
    o.group = st.st_gid;
    o.mode = st.st_mode;
    static constexpr const char* k_name = "system.posix_acl_access";
    std::string buf;
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = ::fgetxattr(fd, k_name, nullptr, 0);
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return o;  // the mode says all
        if (size < 0) break;
        buf.resize(static_cast<std::size_t>(size));
        const ssize_t n = ::fgetxattr(fd, k_name, buf.data(), buf.size());
        if (n < 0 && errno == ERANGE) continue;  // grew meanwhile
        if (n < 0) break;
        buf.resize(static_cast<std::size_t>(n));
        if (auto acl = parse_access_acl(buf)) {
            o.acl = std::move(*acl);
            return o;
        }
        break;
    }
    // Who else may write is unknown: trusted nobody.
    o.acl_unreadable = true;
    return o;
}

namespace {

const AclEntry* find_entry(const Ownership& o, AclTag tag) {
    for (const AclEntry& e : o.acl)
        if (e.tag == tag) return &e;
    return nullptr;
}

// Whether someone besides `user`, its owner, may write what `o` describes.
Trust others_writing(const Ownership& o, uid_t user, const PrivateGroup& private_group) {
    if (o.mode & S_IWOTH) return Trust::WorldWritable;
    // With a mask the group bits are the mask; the owning group's own
    // entry then decides within it.
    const AclEntry* group_obj = find_entry(o, AclTag::GroupObj);
    const bool group_writes = (o.mode & S_IWGRP) && !(find_entry(o, AclTag::Mask) && group_obj &&
                                                      !(group_obj->perm & k_acl_write));
    if (group_writes && !(private_group && private_group(o.group, user))) return Trust::GroupWritable;
    if (o.acl_unreadable || acl_writer(o, user, private_group)) return Trust::AclWritable;
    return Trust::Own;
}

}  // namespace

std::optional<AclEntry> acl_writer(const Ownership& o, uid_t user, const PrivateGroup& private_group) {
    // A named entry writes only within the mask, the mode's group bits.
    const bool within_mask = !find_entry(o, AclTag::Mask) || (o.mode & S_IWGRP);
    if (!within_mask) return std::nullopt;
    for (const AclEntry& e : o.acl) {
        if (!(e.perm & k_acl_write)) continue;
        if (e.tag == AclTag::User && e.id != user) return e;
        if (e.tag == AclTag::Group && !(private_group && private_group(e.id, user))) return e;
    }
    return std::nullopt;
}

Trust trust_of(const Ownership& o, uid_t user, const PrivateGroup& private_group) {
    if (o.owner != user) return Trust::OtherOwner;
    return others_writing(o, user, private_group);
}

Trust parent_trust_of(const Ownership& o, uid_t user, const PrivateGroup& private_group) {
    if (o.owner != user && o.owner != 0) return Trust::OtherOwner;
    if (o.mode & S_ISVTX) return Trust::Own;
    return others_writing(o, user, private_group);
}

}  // namespace core
