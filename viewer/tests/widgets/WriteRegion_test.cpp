// Region writes on the emulated Q40, through a recording wrapper that refuses chosen writes.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CameraRegion.h"
#include "RecordingCameras.h"
#include "ViewerTestSupport.h"
#include "ViewerTypes.h"

namespace Vt::KelvaneView {
namespace {

using Kelvane::EError;
using Kelvane::IDevice;
using P = Kelvane::ECamProperty;
using Testing::CCameras;
using Testing::CRecordingDevice;

// The region each case starts from, written to the camera before every case.
constexpr SRegion k960x540 = kResolutionPresets[4].region;
// Its values show up in the log as offset "0 0", size "3000 2000", offset "4000 3000" and binning
// "2 2".
constexpr SRegion kTarget{3000, 2000, 4000, 3000, 2, 2};

// The first refusal ends the writes, and those taken are undone with the region known before;
// the camera then has that region again. Unknown stays unknown.
TEST(WriteRegion, ARefusalLeavesTheRegionTheCameraHadBefore)
{
    // The writes that put k960x540 back, in the same order of offset, size, offset and binning.
    // They are appended to the expected log only when the failed write is undone.
    const std::vector<std::string> writeBack = {"set 65 0 0", "set 53 7680 4320", "set 65 20 520",
                                                "set 66 8 8"};
    struct SCase
    {
        const char* name;
        std::set<std::string> refused;
        bool known;                     // the region before is known
        std::vector<std::string> calls; // the writes of kTarget, then those that undo them
        std::optional<SRegion> knownAfter;
    };
    // Each case refuses one write of kTarget. The fifth case also refuses the size write of the
    // write-back, so the region ends up unknown.
    const SCase cases[] = {
        {"the first write", {"set 65 0 0"}, true, {"set 65 0 0"}, k960x540},
        {"the size", {"set 53 3000 2000"}, true, {"set 65 0 0", "set 53 3000 2000"}, k960x540},
        {"the offset",
         {"set 65 4000 3000"},
         true,
         {"set 65 0 0", "set 53 3000 2000", "set 65 4000 3000"},
         k960x540},
        {"the binning",
         {"set 66 2 2"},
         true,
         {"set 65 0 0", "set 53 3000 2000", "set 65 4000 3000", "set 66 2 2"},
         k960x540},
        {"the binning and the write-back",
         {"set 66 2 2", "set 53 7680 4320"},
         true,
         {"set 65 0 0", "set 53 3000 2000", "set 65 4000 3000", "set 66 2 2", "set 65 0 0",
          "set 53 7680 4320"},
         std::nullopt},
        {"the offset, the region before unknown",
         {"set 65 4000 3000"},
         false,
         {"set 65 0 0", "set 53 3000 2000", "set 65 4000 3000"},
         std::nullopt},
    };
    Testing::CViewerTestEnvironment environment("Q40:4000123");
    CCameras cameras;
    IDevice& camera = cameras.Open(kCameraTypeQ40);
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::optional<SRegion> known = kWholeSensor;
        // Writes the starting region through the unwrapped camera, so the log only holds the
        // writes of the case.
        ASSERT_EQ(WriteRegion(camera, k960x540, known), std::nullopt);
        ASSERT_EQ(known, k960x540);
        // With the region before unknown, WriteRegion has nothing to go back to.
        if (!test.known)
            known.reset();

        CRecordingDevice recorder(camera);
        recorder.refusedSets = test.refused;
        // This code is returned by GetLastError after the refusal, and WriteRegion is expected to
        // pass it on.
        recorder.refusalCode = EError::CameraROIOffsetFail;
        EXPECT_EQ(WriteRegion(recorder, kTarget, known), EError::CameraROIOffsetFail);
        std::vector<std::string> calls = test.calls;
        // A write-back is expected only if the region before was known, at least one write was
        // taken (a refused first write leaves nothing to undo), and the write-back itself was not
        // refused.
        const bool undone = test.known && calls.size() > 1 && test.knownAfter;
        if (undone)
            calls.insert(calls.end(), writeBack.begin(), writeBack.end());
        EXPECT_EQ(recorder.Sets(), calls);
        EXPECT_EQ(known, test.knownAfter);
        if (test.knownAfter) {
            // Whenever the region is known afterwards, the camera must really show the 960 x 540
            // frame again.
            EXPECT_EQ(Testing::CameraFrame(&camera), std::make_pair(960, 540));
        }
    }
}

} // namespace
} // namespace Vt::KelvaneView
