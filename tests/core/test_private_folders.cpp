// The folders the program makes for its own files are its user's alone,
// whatever umask it was started with; what already stands is left as it is.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/private_folders.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "orv-folders-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        ::chmod(path.c_str(), 0755);
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(PrivateFolders, MissingOnesAre0700WhateverTheUmaskAndOthersStayAsTheyAre) {
    for (const mode_t mask : {mode_t(0), mode_t(002), mode_t(022), mode_t(077), mode_t(0277)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempDir dir;
        const fs::path shared = dir.path / "shared";
        fs::create_directory(shared);
        ::chmod(shared.c_str(), 0775);
        const mode_t old = ::umask(mask);
        const int made = core::make_private_folders(shared / "a" / "b" / "c" / "");
        ::umask(old);
        ASSERT_EQ(made, 0);
        EXPECT_EQ(mode_of(shared), 0775u);
        for (const fs::path& p : {shared / "a", shared / "a" / "b", shared / "a" / "b" / "c"})
            EXPECT_EQ(mode_of(p), 0700u) << p;
        // Made again: nothing changes, a link to a folder counts as one.
        ::chmod((shared / "a").c_str(), 0750);
        fs::create_directory_symlink(shared / "a", dir.path / "link");
        EXPECT_EQ(core::make_private_folders(dir.path / "link" / "b"), 0);
        EXPECT_EQ(mode_of(shared / "a"), 0750u);
    }
}

TEST(PrivateFolders, SomethingElseInTheWayIsAFailure) {
    TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    EXPECT_EQ(core::make_private_folders(dir.path / "file"), ENOTDIR);
    EXPECT_EQ(core::make_private_folders(dir.path / "file" / "below"), ENOTDIR);
    EXPECT_EQ(core::make_private_folders(""), ENOENT);
    EXPECT_FALSE(fs::exists(dir.path / "file" / "below"));
}

}  // namespace
