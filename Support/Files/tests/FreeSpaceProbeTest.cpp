#include "Support/Files/FreeSpaceProbe.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Support/Files/File.h"
#include "Support/Files/tests/FilesTestSupport.h"

namespace Quarn {
namespace {

using FreeSpaceProbeTest = FilesTest::TempFolder;

int64_t JustUnder20MiB(const File&) { return 20971519; }

// Without a probe the answer is the volume's, as the C++ library reads it; an installed
// probe answers instead until it is taken out again.
TEST_F(FreeSpaceProbeTest, AnswersTheVolumeUnlessAProbeIsInstalled) {
    WriteFile("t.bin", "x");
    File file(PathOf("t.bin"), File::kDataFork);
    const auto volume = std::filesystem::space(mFolder);
    // Other programs write to the volume meanwhile: the two readings agree within 256 MiB.
    const int64_t slack = int64_t(1) << 28;
    EXPECT_NEAR(double(FreeSpaceProbe::OnVolumeOf(file)), double(volume.available), double(slack));

    EXPECT_EQ(nullptr, FreeSpaceProbe::Install(&JustUnder20MiB));
    EXPECT_EQ(20971519, FreeSpaceProbe::OnVolumeOf(file));
    EXPECT_EQ(&JustUnder20MiB, FreeSpaceProbe::Install(nullptr));
    EXPECT_NEAR(double(FreeSpaceProbe::OnVolumeOf(file)), double(volume.available), double(slack));
}

}  // namespace
}  // namespace Quarn
