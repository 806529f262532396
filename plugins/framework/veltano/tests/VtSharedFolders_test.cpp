/*
 * Tests the folder functions: CanonicalPath over a table of paths, then SharedFolder and
 * CameraFilesFolder under environment values set with CScopedEnv. Each CScopedEnv lives only for
 * its block, so each block sees its own value.
 */
#include "VtSharedFolders.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Vt/Testing/CScopedEnv.h"

namespace {

using Veltano::CanonicalPath;
using Vt::Testing::CScopedEnv;

TEST(VtSharedFolders, CanonicalPathResolvesDotSegmentsAndDropsOneTrailingSeparator)
{
    const struct
    {
        const char* path;
        const char* canonical;
    } cases[] = {
        {"", ""},
        {"/", "/"},
        {"/opt/common/", "/opt/common"},
        {"/opt/common//", "/opt/common"},
        {"/opt/./common/../shared", "/opt/shared"},
        {"/opt/common/..", "/opt"},
        {"/..", "/"},
        {"common/./x/../", "common"},
        {"../common", "../common"},
        {".", "."},
    };
    // Streaming the input names the failing case. The table shows that a relative "../common" and
    // "." stay as given, while "/.." stays at the root.
    for (const auto& c : cases)
        EXPECT_EQ(CanonicalPath(c.path).Str(), c.canonical) << c.path;
}

TEST(VtSharedFolders, SharedFoldersFollowTheCommonFilesSetting)
{
    {
        const CScopedEnv common("VT_COMMON_FILES_DIR", "/opt/vt/./common/");
        EXPECT_EQ(Veltano::SharedFolder().Str(), "/opt/vt/common/Veltano Shared");
        EXPECT_EQ(Veltano::SharedCameraFolder().Str(), "/opt/vt/common/Veltano Shared/Camera");
    }
    {
        // A relative setting is taken from the working directory, so "common/.." resolves to that
        // directory itself.
        const CScopedEnv common("VT_COMMON_FILES_DIR", "common/..");
        const std::string working = std::filesystem::current_path().string();
        EXPECT_EQ(Veltano::SharedFolder().Str(), working + "/Veltano Shared");
    }
    // Only absoluteness and the leaf are checked here, since the folder used for an empty value is
    // not fixed by this test.
    const CScopedEnv unset("VT_COMMON_FILES_DIR", "");
    const std::string shared = Veltano::SharedFolder().Str();
    EXPECT_TRUE(std::filesystem::path(shared).is_absolute()) << shared;
    EXPECT_TRUE(shared.ends_with("/Veltano Shared")) << shared;
}

TEST(VtSharedFolders, CameraFilesFolderLiesUnderTheMachineDataFolder)
{
    {
        const CScopedEnv data("VT_MACHINE_DATA_DIR", "/srv/data/");
        EXPECT_EQ(Veltano::CameraFilesFolder().Str(), "/srv/data/Veltano/Camera Files");
    }
    {
        const CScopedEnv data("VT_MACHINE_DATA_DIR", "/");
        // A root setting does not double the separator.
        EXPECT_EQ(Veltano::CameraFilesFolder().Str(), "/Veltano/Camera Files");
    }
    const CScopedEnv unset("VT_MACHINE_DATA_DIR", nullptr);
    // The expected path shows the /var/lib default in use.
    EXPECT_EQ(Veltano::CameraFilesFolder().Str(), "/var/lib/Veltano/Camera Files");
}

} // namespace
