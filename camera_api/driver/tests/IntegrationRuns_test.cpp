// Frame integration across streams, through the exported driver on emulated cameras of every
// model: a stream that a stop cuts short leaves frames summed but not delivered, and none of them
// may reach the pictures of a later stream.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "STimingPolicy.h"
#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/KelvaneApi.h"
#include "Vt/Testing/CCollected.h"
#include "Vt/Testing/DriverCamera.h"
#include "Vt/Testing/Eventually.h"
#include "Vt/Testing/ShortPauses.h"
#include "device/IDeviceExtended.h"
#include "device/SProcessingSettings.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CEmulatedCamera.h"
#include "usb/emulated/CQ40Model.h"
#include "usb/emulated/CQ7Q14Model.h"

namespace Vt::Kelvane::Testing {
namespace {

using namespace std::chrono_literals;
using P = ECamProperty;
using Vt::Testing::Eventually;

constexpr char kSerial[] = "SN-RUNS";
constexpr unsigned kBurst = 5;

// The mean value of each raw frame the callback received.
class CFrameMeans : public Vt::Testing::CCollected<double>
{
public:
    static EImageStatus::ID Callback(void* context, unsigned width, unsigned height, unsigned,
                                     unsigned, void* pixels)
    {
        const auto* bytes = static_cast<const uint8_t*>(pixels);
        const size_t count = size_t(width) * height;
        static_cast<CFrameMeans*>(context)->Add(
            count ? double(std::accumulate(bytes, bytes + count, uint64_t{0})) / double(count)
                  : 0.0);
        return EImageStatus::Processed;
    }
    bool WaitFor(size_t count) { return CCollected::WaitFor(count, 60s); }
    std::vector<double> Means() { return Items(); }
};

struct SModel
{
    const char* name;
    std::function<std::unique_ptr<Emulated::IEmulatedModel>()> make;
};

// Small frames of each model: raw frames, summed on the processing thread alone.
const std::vector<SModel>& Models()
{
    static const std::vector<SModel> models = {
        {"Q40",
         [] {
             Emulated::SQ40ModelConfig config;
             config.mlaMode = 2; // a window of 252 x 64
             return std::make_unique<Emulated::CQ40Model>(kSerial, config);
         }},
        {"Q14",
         [] {
             Emulated::SQ7Q14Config config;
             config.q14 = true;
             config.productId = 0x0C01;
             config.fpgaConfigured = true;
             return std::make_unique<Emulated::CQ7Q14Model>(kSerial, config);
         }},
        {"Q7",
         [] {
             Emulated::SQ7Q14Config config;
             config.fpgaConfigured = true;
             return std::make_unique<Emulated::CQ7Q14Model>(kSerial, config);
         }},
    };
    return models;
}

struct SCase
{
    size_t model;
    bool reopen; // closed and opened between the streams

    friend void PrintTo(const SCase& test, std::ostream* out)
    {
        *out << Models()[test.model].name << (test.reopen ? ", reopened" : "");
    }
};

class IntegrationRuns : public testing::TestWithParam<SCase>
{
protected:
    void SetUp() override { SetTimingPolicy(Vt::Testing::ShortPauses(m_xSaved)); }
    void TearDown() override
    {
        ReleaseDriver();
        if (m_pCamera)
            Emulated::CEmulatedBus::Process().Detach(m_pCamera);
        SetTimingPolicy(m_xSaved);
    }

    // The emulated camera of the case, discovered through the driver and opened.
    IDevice* OpenCamera()
    {
        m_pCamera =
            std::make_shared<Emulated::CEmulatedCamera>(Models()[GetParam().model].make(), kSerial);
        return Vt::Testing::OpenThroughDriver(m_pCamera, false);
    }

    const STimingPolicy m_xSaved = GetTimingPolicy();
    std::shared_ptr<Emulated::CEmulatedCamera> m_pCamera;
};

// Streams past a delivered frame and stops once the next frames are being summed; true when the
// stop left a run cut short (frames summed but not delivered). A stop may, rarely, fall just
// after a delivery: then the camera streams again.
bool CutARun(IDevice& camera, CFrameMeans& sink)
{
    const SProcessingSettings& settings =
        *dynamic_cast<IDeviceExtended&>(camera).GetProcessingSettings();
    for (int attempt = 0; attempt < 10; ++attempt) {
        const size_t delivered = sink.Means().size();
        if (!camera.StartStream(ECamTriggerMode::FreeRun) || !sink.WaitFor(delivered + 1))
            return false;
        const bool summing = Eventually([&] { return settings.accumulatedCount > 0; });
        if (!camera.StopStream() || !summing)
            return false;
        if (settings.accumulatedCount > 0)
            return true;
    }
    return false;
}

// The next stream, at a much shorter exposure, averages only its own frames: its first picture
// is as dark as the ones after it.
TEST_P(IntegrationRuns, NewStreamAveragesOnlyItsOwnFrames)
{
    IDevice* camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->SetProperty(P::BurstCount, int(kBurst)));
    CFrameMeans sink;
    ASSERT_TRUE(camera->RegisterCallback(&sink, &CFrameMeans::Callback));
    ASSERT_TRUE(CutARun(*camera, sink));
    const double cutMean = sink.Means().back();

    if (GetParam().reopen) {
        ASSERT_TRUE(camera->Close());
        ASSERT_TRUE(camera->Open());
    }
    ASSERT_TRUE(camera->SetProperty(P::Exposure, 0.004));
    const size_t first = sink.Means().size();
    ASSERT_TRUE(camera->StartStream(ECamTriggerMode::FreeRun));
    EXPECT_TRUE(sink.WaitFor(first + 3));
    EXPECT_TRUE(camera->StopStream());

    const std::vector<double> means = sink.Means();
    ASSERT_GE(means.size(), first + 3);
    // A picture with one frame of the cut run in it would lie a fifth of the gap above.
    EXPECT_LT(means[first + 1], cutMean - 50) << "the exposure made no difference";
    for (size_t i = first + 1; i < first + 3; ++i)
        EXPECT_NEAR(means[first], means[i], 2.0) << "picture " << i - first;
}

std::string CaseName(const testing::TestParamInfo<SCase>& info)
{
    return std::string(Models()[info.param.model].name) +
           (info.param.reopen ? "_ClosedAndOpened" : "_StoppedAndStarted");
}

INSTANTIATE_TEST_SUITE_P(Table, IntegrationRuns,
                         testing::Values(SCase{0, false}, SCase{0, true}, SCase{1, false},
                                         SCase{1, true}, SCase{2, false}, SCase{2, true}),
                         CaseName);

} // namespace
} // namespace Vt::Kelvane::Testing
