/*
 * Exercises the Q7/Q14 device class against an emulated USB camera. The fixture attaches a camera
 * wrapping a CQ7Q14Model to an emulated bus and builds the device on the bus's first handle. Each
 * test then opens it, injects control faults, reads the camera's request log and inspects the
 * model. Open is checked for EEPROM configuration and noise tables, for FPGA loading from a
 * firmware folder named by an environment variable, and for its device threads. Later groups cover
 * setters and their vendor requests, exposure and frame-rate arithmetic, frame-header parsing and
 * live streaming. Loops over variants destroy the device and detach the camera at the end of each
 * round, because Attach asserts exactly one camera on the bus.
 */
#include "device/CKelvaneDevice_Q7_14.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "STimingPolicy.h"
#include "Vt/Testing/ErrorCodes.h"
#include "Vt/Testing/ShortPauses.h"
#include "core/CKelvaneCore.h"
#include "support/tests/TestFolders.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CQ7Q14Model.h"
#include "usb/emulated/EepromImage.h"

namespace Vt::Kelvane {
namespace {

using namespace std::chrono_literals;
using Emulated::CEmulatedCamera;
using Emulated::CQ7Q14Model;
using Emulated::EControlFault;
using Emulated::SLoggedRequest;
using Emulated::SQ7Q14Config;
using Variant = CKelvaneDevice_Q7_14::EVariant;
namespace fs = std::filesystem;

// Shared by the model config, the EEPROM image and the expectations, so a change here moves every
// width check together.
constexpr uint16_t kWidth = 256;
constexpr uint16_t kLines = 21; // 17 image lines; the frame ends in a short packet

// The FPGA counts as already configured, so Open loads no bit stream. The product id picks the
// firmware file name; the FPGA tests derive it by shifting right by 10, so 0x0401 gives 1 and
// 0x0C01 gives 3.
SQ7Q14Config Config(bool q14)
{
    SQ7Q14Config config;
    config.q14 = q14;
    config.productId = q14 ? 0x0C01 : 0x0401;
    config.pixelX = kWidth;
    config.pixelY = kLines;
    config.fpgaConfigured = true;
    return config;
}

// Starts from a blank image, then writes the camera configuration (name, serial, sensor size) and
// the encoded noise blob. The malformed-EEPROM cases patch single bytes of this image afterwards.
std::vector<uint8_t> GoodEeprom(bool q14, const Emulated::SFPNBlob& fpn)
{
    std::vector<uint8_t> eeprom = Emulated::BlankEeprom();
    Emulated::PutCamConfig(&eeprom,
                           Emulated::MakeCamConfig(q14 ? "Q14 cam" : "Q7 cam", "SN-7", kWidth, kLines));
    Emulated::PutFPNArea(&eeprom, Emulated::BuildFPNBlob(fpn));
    return eeprom;
}

// A Q7 or Q14 over an emulated camera, with short pauses and a private firmware folder.
class CKelvaneDeviceQ7Q14Test : public ::testing::Test
{
protected:
    // Pauses are shortened so fault cases time out quickly, with 100 ms per control transfer.
    // TearDown restores the policy saved in m_xSaved.
    void SetUp() override
    {
        STimingPolicy policy = Vt::Testing::ShortPauses(m_xSaved);
        policy.controlTransfer = 100ms;
        SetTimingPolicy(policy);
        // The process id and test name keep concurrent runs and separate tests apart. remove_all
        // first clears anything left by an earlier run.
        m_xFolder = fs::temp_directory_path() /
                    ("vt_q7q14_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_xFolder);
        fs::create_directories(Firmwares());
        // The device searches for firmware under this variable, which is why Firmwares() lies
        // beneath m_xFolder; FpgaLoadFailures checks the searched folder in the log.
        setenv("VT_COMMON_FILES_DIR", m_xFolder.c_str(), 1);
    }
    void TearDown() override
    {
        // The device goes first, so the handle it got from m_xBus.Open is gone before its camera
        // leaves the bus.
        m_pDevice.reset();
        if (m_pCamera)
            m_xBus.Detach(m_pCamera);
        unsetenv("VT_COMMON_FILES_DIR");
        fs::remove_all(m_xFolder);
        SetTimingPolicy(m_xSaved);
    }

    fs::path Firmwares() const { return m_xFolder / "Veltano Shared" / "Bin" / "Firmwares"; }
    // Writes the bytes raw, as the file the device reads when it has to load an unconfigured FPGA.
    void WriteBitStream(const char* name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(Firmwares() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Builds the device without opening it, so a test can inject faults or patch the EEPROM before
    // calling Open itself.
    void Attach(SQ7Q14Config config)
    {
        // Read before config is moved into the model.
        const bool q14 = config.q14;
        m_pCamera = std::make_shared<CEmulatedCamera>(
            std::make_unique<CQ7Q14Model>("SN-7", std::move(config)), "SN-7");
        m_xBus.Attach(m_pCamera);
        ASSERT_EQ(m_xBus.Count(), 1u);
        m_pDevice = std::make_unique<CKelvaneDevice_Q7_14>(m_xBus.Open(0),
                                                           q14 ? Variant::Q14 : Variant::Q7);
    }
    // Attaches and opens; the request log then starts empty.
    void Open(SQ7Q14Config config)
    {
        Attach(std::move(config));
        ASSERT_TRUE(m_pDevice->Open());
        // An empty code stack after open shows the EEPROM and FPGA steps passed without pushing
        // any code.
        ASSERT_EQ(Codes(), std::vector<EError::ID>{});
        m_pCamera->ClearRequestLog();
    }
    // The cast relies on the attached model being a CQ7Q14Model, as Attach and Open build it.
    void WithModel(const std::function<void(CQ7Q14Model&)>& fn)
    {
        m_pCamera->WithModel(
            [&](Emulated::IEmulatedModel& model) { fn(dynamic_cast<CQ7Q14Model&>(model)); });
    }
    std::vector<SLoggedRequest> Log() const { return m_pCamera->RequestLog(); }
    // The codes on the device's stack, newest first.
    std::vector<EError::ID> Codes() { return Vt::Testing::TakeErrorCodes(*m_pDevice); }
    // Polls the rate `id` until it lies within 0.01 of expected (20 s at most); the samples never
    // jump to infinity on the way.
    bool RateReaches(double expected, ECamProperty::ID id)
    {
        // With 5 ms sleeps, a 20 s deadline allows roughly 4000 samples. All of them are kept, so
        // the finite check covers the whole approach and not only the final value.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::vector<double> seen;
        while (std::chrono::steady_clock::now() < deadline) {
            double rate = 0;
            m_pDevice->GetProperty(id, &rate);
            seen.push_back(rate);
            // The tolerance is an absolute 0.01 frames per second. An expected value such as 40e6
            // / (1953 x 2048) ≈ 10.0006 must therefore be passed exactly, not rounded to 10.
            if (std::abs(rate - expected) < 0.01) {
                for (double s : seen)
                    EXPECT_TRUE(std::isfinite(s)) << s;
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "the rate stays at " << seen.back();
        return false;
    }
    bool HasFPN()
    {
        // The tables are discarded; only whether the device has noise data is reported.
        std::vector<float> a, b;
        return m_pDevice->GetFPNData(&a, &b);
    }

    // Initialised when the fixture is constructed, before SetUp changes the policy, so it keeps
    // the policy in force at that moment.
    const STimingPolicy m_xSaved = GetTimingPolicy();
    fs::path m_xFolder;
    Emulated::CEmulatedBus m_xBus;
    std::shared_ptr<CEmulatedCamera> m_pCamera;
    std::unique_ptr<CKelvaneDevice_Q7_14> m_pDevice;
};

// ---- open: EEPROM configuration and noise data -----------------------------------------------

TEST_F(CKelvaneDeviceQ7Q14Test, OpenReadsConfigurationAndNoiseData)
{
    // Each round ends by resetting the device and detaching, so the next round's Attach again
    // finds a single camera.
    for (const bool q14 : {false, true}) {
        SCOPED_TRACE(q14 ? "Q14" : "Q7");
        SQ7Q14Config config = Config(q14);
        const Emulated::SFPNBlob fpn = Emulated::RampFPNBlob(kWidth);
        config.eeprom = GoodEeprom(q14, fpn);
        Open(config);
        EXPECT_STREQ(m_pDevice->GetName(), q14 ? "Q14 cam" : "Q7 cam");
        EXPECT_STREQ(m_pDevice->GetSerialNumber(), "SN-7");
        int width = 0, height = 0, type = 0;
        EXPECT_TRUE(m_pDevice->GetProperty(ECamProperty::ImageWidth, &width));
        EXPECT_TRUE(m_pDevice->GetProperty(ECamProperty::ImageHeight, &height));
        EXPECT_TRUE(m_pDevice->GetProperty(ECamProperty::RawPixelType, &type));
        EXPECT_EQ(width, q14 ? kWidth : kWidth - 4); // the Q7 window starts at x 4
        EXPECT_EQ(height, kLines - 4);
        EXPECT_EQ(type, 0x2004); // Bayer pattern 3
        std::vector<float> a, b;
        ASSERT_TRUE(m_pDevice->GetFPNData(&a, &b));
        ASSERT_EQ(a.size(), kWidth);
        ASSERT_EQ(b.size(), kWidth);
        // The expected values are raw counts times the scale plus the offset, evaluated in float,
        // so EXPECT_EQ compares them exactly with the device's decoding. b[0] comes to about 0.5 +
        // 0.75 = 1.25.
        EXPECT_EQ(a[1], 257 * (1.0f / 65535.0f) - 0.5f);
        EXPECT_EQ(b[0], 65535 * (0.5f / 65535.0f) + 0.75f);
        double low = 0, high = 0;
        EXPECT_TRUE(m_pDevice->GetPropertyRange(ECamProperty::FrameRate, &low, &high));
        // The upper frame-rate limit depends on the variant: 25 for a Q14 with high speed off, 46
        // for a Q7.
        EXPECT_EQ(high, q14 ? 25.0 : 46.0);
        {
            // The processing settings are read under their own lock, xLock.
            SProcessingSettings& settings = *m_pDevice->GetProcessingSettings();
            const std::lock_guard lock(settings.xLock);
            EXPECT_EQ(settings.gpu.colourCorrectionMatrix, m_pDevice->GetColorCorrectionMatrix());
        }
        // A second open sends nothing.
        EXPECT_TRUE(m_pDevice->Open());
        EXPECT_TRUE(Log().empty());
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
    }
}

// Malformed EEPROM images, each with the open result and codes it gives.
// The settings' monochrome variant: a sensor without a colour mosaic, by its EEPROM.
TEST_F(CKelvaneDeviceQ7Q14Test, MonochromeVariantReportsItselfMonochrome)
{
    // MakeCamera builds only the names it knows, so the Q7 and Q14 calls below are expected to
    // give a camera.
    EXPECT_EQ(Emulated::CEmulatedBus::MakeCamera("Q40", "1", true), nullptr); // no such variant
    for (const bool q14 : {false, true}) {
        SCOPED_TRACE(q14 ? "Q14" : "Q7");
        for (const bool mono : {false, true}) {
            // The third argument selects the sensor without a colour mosaic. The device learns
            // this only through its open, as IsColor and the pixel type then show.
            m_pCamera = Emulated::CEmulatedBus::MakeCamera(q14 ? "Q14" : "Q7", "SN-M", mono);
            ASSERT_TRUE(m_pCamera);
            m_xBus.Attach(m_pCamera);
            ASSERT_EQ(m_xBus.Count(), 1u);
            m_pDevice = std::make_unique<CKelvaneDevice_Q7_14>(m_xBus.Open(0),
                                                               q14 ? Variant::Q14 : Variant::Q7);
            ASSERT_TRUE(m_pDevice->Open());
            int colour = -1, type = 0;
            EXPECT_TRUE(m_pDevice->GetProperty(ECamProperty::IsColor, &colour));
            EXPECT_TRUE(m_pDevice->GetProperty(ECamProperty::RawPixelType, &type));
            EXPECT_EQ(colour, mono ? 0 : 1);
            EXPECT_EQ(type, mono ? 0x1909 : 0x2004); // luminance, or Bayer pattern 3
            m_pDevice.reset();
            m_xBus.Detach(m_pCamera);
        }
    }
    // Cleared so TearDown finds no camera left to detach.
    m_pCamera.reset();
}

TEST_F(CKelvaneDeviceQ7Q14Test, OpenWithMalformedEeprom)
{
    struct SCase
    {
        const char* name;
        bool q14;
        std::function<void(std::vector<uint8_t>&)> change;
        bool opens;
        bool fpn;
        std::vector<EError::ID> codes; // newest first
    };
    // size(v) overwrites only the noise-size field. counts(n) rebuilds the ramp blob with its
    // table count replaced by n.
    const auto size = [](int32_t value) {
        return [value](std::vector<uint8_t>& e) { Emulated::PutFPNSize(&e, value); };
    };
    const auto counts = [](uint32_t count) {
        return [count](std::vector<uint8_t>& e) {
            Emulated::SFPNBlob fpn = Emulated::RampFPNBlob(kWidth);
            fpn.count = count;
            Emulated::PutFPNArea(&e, Emulated::BuildFPNBlob(fpn));
        };
    };
    // Three outcomes appear. A bad configuration fails open with CameraEEPROMReadFail. Noise sizes
    // of 0, negative, 10000 or more on a Q7, or 17001 on a Q14 are skipped with no tables and no
    // code. A size that passes those checks but disagrees with the tables pushes CameraFPNSizeFail
    // while open still succeeds.
    const SCase cases[] = {
        {"blank", false, [](std::vector<uint8_t>& e) { e = Emulated::BlankEeprom(); }, false,
         false, {EError::CameraEEPROMReadFail}},
        {"colour depth 12", true, [](std::vector<uint8_t>& e) { e[0x3800 + 256] = 12; }, false,
         false, {EError::CameraEEPROMReadFail}},
        {"no image lines", true, [](std::vector<uint8_t>& e) { e[0x3800 + 260] = 4; }, false,
         false, {EError::CameraEEPROMReadFail}},
        {"noise size 0", false, size(0), true, false, {}},
        {"noise size negative", false, size(-2), true, false, {}},
        {"noise size at the Q7 limit", false, size(10000), true, false, {}},
        {"noise size above the Q7 limit", false, size(10001), true, false, {}},
        {"noise size above the Q14 limit", true, size(17001), true, false, {}},
        {"noise size 3", true, size(3), true, false, {EError::CameraFPNSizeFail}},
        {"count beyond the tables", true, counts(kWidth + 1), true, false,
         {EError::CameraFPNSizeFail}},
        {"table A beyond the size", true,
         [](std::vector<uint8_t>& e) { e[0x44 + 1] = 0x40; /* n = 0x4000 */ }, true, false,
         {EError::CameraFPNSizeFail}},
        {"count 0", false, counts(0), true, false, {}},
    };
    // Each case builds a fresh model from the good image plus its own change, so the cases cannot
    // affect one another.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SQ7Q14Config config = Config(c.q14);
        config.eeprom = GoodEeprom(c.q14, Emulated::RampFPNBlob(kWidth));
        c.change(config.eeprom);
        Attach(config);
        EXPECT_EQ(m_pDevice->Open(), c.opens);
        EXPECT_EQ(Codes(), c.codes);
        EXPECT_EQ(HasFPN(), c.fpn);
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
    }
}

// A camera whose device threads start but do not all report.
class CQ7Q14WithoutThreadReport final : public CKelvaneDevice_Q7_14
{
public:
    using CKelvaneDevice_Q7_14::CKelvaneDevice_Q7_14;
    // The real threads are started, so the device holds live handles to tear down. The false
    // return then makes Open treat the start as failed.
    bool StartDeviceThreads() override
    {
        CKelvaneDevice_Q7_14::StartDeviceThreads();
        return false;
    }
    // Reads the protected frame-thread handle, so the test can see that a failed open leaves no
    // frame thread behind.
    bool FrameThreadRuns() { return m_hThreadFrame.GetHandle() != nullptr; }
};

TEST_F(CKelvaneDeviceQ7Q14Test, OpenFailsWithoutItsDeviceThreads)
{
    for (const bool q14 : {false, true}) {
        SCOPED_TRACE(q14 ? "Q14" : "Q7");
        m_pCamera = std::make_shared<CEmulatedCamera>(
            std::make_unique<CQ7Q14Model>("SN-7", Config(q14)), "SN-7");
        m_xBus.Attach(m_pCamera);
        ASSERT_EQ(m_xBus.Count(), 1u);
        auto device = std::make_unique<CQ7Q14WithoutThreadReport>(m_xBus.Open(0),
                                                                  q14 ? Variant::Q14 : Variant::Q7);
        // Open fails with CameraInvalidThreadHandle and the frame thread is gone. A later
        // StartStream then finds no valid handle.
        EXPECT_FALSE(device->Open());
        EXPECT_EQ(device->GetLastError(), EError::CameraInvalidThreadHandle);
        EXPECT_FALSE(device->FrameThreadRuns());
        EXPECT_FALSE(device->StartStream(ECamTriggerMode::FreeRun));
        EXPECT_EQ(device->GetLastError(), EError::CameraNoValidHandle);
        device.reset();
        m_xBus.Detach(m_pCamera);
    }
}

// 9999 is one below 10000, the smallest Q7 size that the malformed cases skip.
TEST_F(CKelvaneDeviceQ7Q14Test, NoiseSizeBelowTheLimitIsRead)
{
    // 9999 bytes on a Q7: the blob with its padding is read and decoded.
    SQ7Q14Config config = Config(false);
    config.eeprom = GoodEeprom(false, Emulated::RampFPNBlob(kWidth));
    Emulated::PutFPNSize(&config.eeprom, 9999);
    Open(config);
    EXPECT_TRUE(HasFPN());
}

TEST_F(CKelvaneDeviceQ7Q14Test, UnreadableEepromFailsOpen)
{
    struct SCase
    {
        const char* name;
        int failAfter; // successful EEPROM reads before the failing one
        bool opens;
        std::vector<EError::ID> codes;
    };
    // The configuration takes 5 reads of 64 bytes, the noise size 1, the noise area the rest.
    const SCase cases[] = {
        {"configuration", 0, false, {EError::CameraEEPROMReadFail}},
        {"noise size", 5, false, {EError::CameraEEPROMReadFail}},
        {"noise area", 6, true, {EError::CameraFPNReadFail}},
    };
    // Faults are injected in order. failAfter full-length short answers let that many EEPROM reads
    // pass, then the stall fails the next one. By the counts in the comment above, 0 fails the
    // configuration, 5 the noise size and 6 the noise area. Only the last case still opens, with
    // CameraFPNReadFail.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(Config(true));
        // A full-length "short" answer passes a read; the stall after them fails the next.
        for (int i = 0; i < c.failAfter; ++i)
            m_pCamera->InjectControlFault({EControlFault::Short, 0xC0, 0x03, 64, 1});
        m_pCamera->InjectControlFault({EControlFault::Stall, 0xC0, 0x03, 0, 1});
        EXPECT_EQ(m_pDevice->Open(), c.opens);
        EXPECT_EQ(Codes(), c.codes);
        // No case keeps partial noise tables after a failed read.
        EXPECT_FALSE(HasFPN());
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
    }
}

// ---- open: FPGA configuration -----------------------------------------------------------------

std::vector<uint8_t> BitStream(size_t bytes)
{
    // Byte i is (i * 13 + 1) mod 256, so a chunk sent shifted, dropped or twice no longer matches
    // the stream the model is given.
    std::vector<uint8_t> stream(bytes);
    for (size_t i = 0; i < bytes; ++i)
        stream[i] = static_cast<uint8_t>(i * 13 + 1);
    return stream;
}

TEST_F(CKelvaneDeviceQ7Q14Test, OpenLoadsAnEmptyFpga)
{
    const std::vector<uint8_t> stream = BitStream(5000);
    WriteBitStream("KELVANE_PID_0003.bin", stream); // product id 0x0C01 >> 10
    SQ7Q14Config config = Config(true);
    config.fpgaConfigured = false;
    // The model holds the same bytes as the file. In FpgaLoadFailures, a file that differs in
    // length leaves the model unconfigured.
    config.bitStream = stream;
    Attach(config);
    ASSERT_TRUE(m_pDevice->Open());
    EXPECT_EQ(Codes(), std::vector<EError::ID>{});
    WithModel([](CQ7Q14Model& model) {
        EXPECT_TRUE(model.FpgaConfigured());
        EXPECT_TRUE(model.Started());
    });
    // The load in order: state, length, bit stream, status, reset, start.
    std::vector<SLoggedRequest> load;
    // Keeps bulk transfers and control requests up to 0x04, except 0x03, the request the EEPROM
    // fault tests stall. That leaves only the six load steps.
    for (const SLoggedRequest& r : Log())
        if (r.kind == SLoggedRequest::EKind::BulkOut ||
            (r.setup.request != 0x03 && r.setup.request <= 0x04))
            load.push_back(r);
    ASSERT_EQ(load.size(), 6u);
    EXPECT_EQ(load[0].setup.requestType, 0xC0);
    EXPECT_EQ(load[0].length, 1u);
    EXPECT_EQ(load[1].setup.requestType, 0x40);
    // The length is sent little-endian: 0x1388 = 5000.
    EXPECT_EQ(load[1].data, (std::vector<uint8_t>{0x88, 0x13, 0, 0})); // 5000
    EXPECT_EQ(load[2].kind, SLoggedRequest::EKind::BulkOut);
    EXPECT_EQ(load[2].setup.index, 0x04);
    EXPECT_EQ(load[2].data, stream);
    EXPECT_EQ(load[3].setup.requestType, 0xC0);
    // The 16-byte status read comes after the bulk transfer and before reset and start.
    EXPECT_EQ(load[3].length, 16u);
    EXPECT_EQ(load[4].setup.request, 0x01); // reset
    EXPECT_EQ(load[5].setup.request, 0x04); // start
}

TEST_F(CKelvaneDeviceQ7Q14Test, FpgaLoadFailures)
{
    // Captures log output so the missing-file message can be counted after the loop.
    const Testing::CScopedLog log;
    struct SCase
    {
        const char* name;
        size_t fileBytes; // 0: no file
        bool stallAnnouncement;
        std::vector<EError::ID> codes; // newest first
    };
    // Codes are newest first. A short file pushes a CRC error, then a data failure. A stalled
    // announcement pushes two data failures.
    const SCase cases[] = {
        {"missing file", 0, false, {EError::CameraConfigFPGANoFile}},
        {"short file", 4000, false,
         {EError::CameraConfigFPGADataFail, EError::CameraConfigFPGACRCError}},
        {"bit stream refused", 5000, true,
         {EError::CameraConfigFPGADataFail, EError::CameraConfigFPGADataFail}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed every round, so the missing-file case has no file even though another case wrote
        // one earlier.
        fs::remove(Firmwares() / "KELVANE_PID_0001.bin");
        if (c.fileBytes > 0)
            WriteBitStream("KELVANE_PID_0001.bin", BitStream(c.fileBytes));
        SQ7Q14Config config = Config(false);
        config.fpgaConfigured = false;
        // The model expects 5000 bytes, so the 4000-byte file falls short of it.
        config.bitStream = BitStream(5000);
        Attach(config);
        if (c.stallAnnouncement)
            m_pCamera->InjectControlFault({EControlFault::Stall, 0x40, 0x00, 0, 1});
        EXPECT_FALSE(m_pDevice->Open());
        EXPECT_EQ(Codes(), c.codes);
        // None of the failures leaves the model configured.
        WithModel([](CQ7Q14Model& model) { EXPECT_FALSE(model.FpgaConfigured()); });
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
    }
    // The missing file, with the one folder searched.
    EXPECT_EQ(log.Count("firmware file KELVANE_PID_0001.bin not found; searched " +
                        Firmwares().string() + "\n"),
              1u)
        << log.Text();
}

TEST_F(CKelvaneDeviceQ7Q14Test, ConfiguredFpgaNeedsNoFile)
{
    // The config marks the FPGA configured and the folder has no file, so Open succeeding shows no
    // file is needed.
    Open(Config(true)); // no file in the folder
    SUCCEED();
}

// ---- setters and getters ----------------------------------------------------------------------

// The one vendor request an operation sent (the clock and register refreshes aside).
std::vector<SLoggedRequest> Sent(const std::vector<SLoggedRequest>& log)
{
    // Drops vendor IN requests 0x07, 0x0B and 0x0C, which an operation may send as refreshes, so a
    // test can expect exactly one request per operation.
    std::vector<SLoggedRequest> sent;
    for (const SLoggedRequest& r : log)
        if (!(r.setup.requestType == 0xC0 && (r.setup.request == 0x07 || r.setup.request == 0x0B ||
                                               r.setup.request == 0x0C)))
            sent.push_back(r);
    return sent;
}

TEST_F(CKelvaneDeviceQ7Q14Test, Q14RequestsOfTheSetters)
{
    struct SCase
    {
        const char* name;
        std::function<bool(CKelvaneDevice_Q7_14&)> call;
        uint8_t request;
        uint16_t value;
        uint16_t index;
    };
    // 20 480 in the comment below is 10 frames per second times 2048 clock periods per step. The
    // rate at the 25 fps limit is sent as index 0. High speed on sends value 0 and off sends 1.
    const SCase cases[] = {
        {"gain 1", [](auto& d) { return d.SetGain(1); }, 0xEA, 3, 0},
        {"gain 5", [](auto& d) { return d.SetGain(5); }, 0xEA, 12, 0},
        {"frame rate at the limit", [](auto& d) { return d.SetFrameRate(25.0); }, 0x0A, 0, 0},
        // 40 MHz: trunc(40 000 000 / 20 480 + 0.5)
        {"frame rate 10", [](auto& d) { return d.SetFrameRate(10.0); }, 0x0A, 0, 1953},
        {"high speed on", [](auto& d) { return d.SetHighSpeedMode(true); }, 0x0C, 0, 0},
        {"high speed off", [](auto& d) { return d.SetHighSpeedMode(false); }, 0x0C, 1, 0},
    };
    Open(Config(true));
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_pCamera->ClearRequestLog();
        // Each call first succeeds and sends exactly one vendor OUT request with the listed
        // request, value and index.
        EXPECT_TRUE(c.call(*m_pDevice));
        const std::vector<SLoggedRequest> sent = Sent(Log());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].setup.requestType, 0x40);
        EXPECT_EQ(sent[0].setup.request, c.request);
        EXPECT_EQ(sent[0].setup.value, c.value);
        EXPECT_EQ(sent[0].setup.index, c.index);
        // A failed transfer is reported.
        m_pCamera->InjectControlFault({EControlFault::Stall, 0x40, c.request, 0, 1});
        EXPECT_FALSE(c.call(*m_pDevice));
        // Drains the code the failed call pushed, so the next case starts clean.
        Codes();
    }
    // The last case turned high speed off. Its stalled repeat leaves the model as the successful
    // call set it.
    WithModel([](CQ7Q14Model& model) { EXPECT_FALSE(model.HighSpeed()); });
}

TEST_F(CKelvaneDeviceQ7Q14Test, HighSpeedModeChangesTheFrameRateLimit)
{
    Open(Config(true));
    double low = 0, high = 0;
    // With high speed on, the upper frame-rate limit rises from 25 to 32, and it returns to 25
    // when high speed is turned off.
    ASSERT_TRUE(m_pDevice->SetHighSpeedMode(true));
    EXPECT_TRUE(m_pDevice->GetPropertyRange(ECamProperty::FrameRate, &low, &high));
    EXPECT_EQ(high, 32.0);
    WithModel([](CQ7Q14Model& model) { EXPECT_TRUE(model.HighSpeed()); });
    ASSERT_TRUE(m_pDevice->SetHighSpeedMode(false));
    EXPECT_TRUE(m_pDevice->GetPropertyRange(ECamProperty::FrameRate, &low, &high));
    EXPECT_EQ(high, 25.0);
}

TEST_F(CKelvaneDeviceQ7Q14Test, Q14Registers)
{
    Open(Config(true));
    // The map orders by key, so the device writes one request per register in ascending address
    // order, whatever order the entries were listed in.
    std::map<unsigned, unsigned> write{{9, 0x1234}, {2, 7}};
    ASSERT_TRUE(m_pDevice->WriteRegisters(&write, false));
    const std::vector<SLoggedRequest> log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].setup.index, 2); // ascending addresses
    EXPECT_EQ(log[0].setup.value, 7);
    EXPECT_EQ(log[1].setup.index, 9);
    EXPECT_EQ(log[1].setup.value, 0x1234);

    std::map<unsigned, unsigned> read;
    ASSERT_TRUE(m_pDevice->ReadRegisters(&read, false));
    // One read fetches 128 registers in a single 256-byte transfer, two bytes each. Register 85
    // reads 3, the value the Q14 exposure formula uses.
    EXPECT_EQ(read.size(), 128u);
    EXPECT_EQ(read[9], 0x1234u);
    EXPECT_EQ(read[85], 3u);
    EXPECT_EQ(Log().back().length, 256u);

    std::map<unsigned, unsigned> none;
    // An empty map is refused.
    EXPECT_FALSE(m_pDevice->WriteRegisters(&none, false));
    // An earlier failed write is not hidden by a later one that went through.
    m_pCamera->InjectControlFault({EControlFault::Stall, 0x40, 0x07, 0, 1});
    EXPECT_FALSE(m_pDevice->WriteRegisters(&write, false));
    WithModel([](CQ7Q14Model& model) { EXPECT_EQ(model.Register(9), 0x1234); });
}

TEST_F(CKelvaneDeviceQ7Q14Test, Q7RefusesQ14Operations)
{
    Open(Config(false));
    // On a Q7, register access returns false before any request and without a code. Binning, by
    // contrast, pushes CameraBinningFail.
    std::map<unsigned, unsigned> registers{{1, 1}};
    EXPECT_FALSE(m_pDevice->WriteRegisters(&registers, false));
    EXPECT_FALSE(m_pDevice->ReadRegisters(&registers, false));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Codes(), std::vector<EError::ID>{});
    EXPECT_FALSE(m_pDevice->SetBinning(2, 2));
    EXPECT_EQ(Codes(), std::vector<EError::ID>{EError::CameraBinningFail});
}

// A gain or frame rate the camera cannot take is refused with its code, sends nothing and
// leaves the value read back as it was. The Q7 takes none: it has one gain and a fixed rate.
TEST_F(CKelvaneDeviceQ7Q14Test, RefusedGainsAndFrameRatesPushTheirCode)
{
    // Non-finite, zero and negative rates are refused on both variants. The Q14 gains 0 and 6 lie
    // just outside 1 and 5, which the setter cases show it takes.
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        bool q14;
        std::vector<int> gains;
        std::vector<double> rates;
    } cases[] = {
        {false, {1, 2, 0, -1}, {10.0, 1.0, std::nan(""), inf, 0.0, -5.0}},
        {true, {0, 6, -1}, {std::nan(""), inf, -inf, 0.0, -5.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q14 ? "Q14" : "Q7");
        Open(Config(c.q14));
        double rate = 0;
        int gain = 0;
        // Read before the refusals, for comparison afterwards.
        ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::FrameRate, &rate));
        ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::GainLevel, &gain));
        for (const int level : c.gains) {
            EXPECT_FALSE(m_pDevice->SetProperty(ECamProperty::GainLevel, level)) << level;
            // Codes() drains the stack, so each refusal must push exactly one code.
            EXPECT_EQ(Codes(), std::vector{EError::CameraValueOutOfRange}) << level;
        }
        for (const double fps : c.rates) {
            EXPECT_FALSE(m_pDevice->SetProperty(ECamProperty::FrameRate, fps)) << fps;
            EXPECT_EQ(Codes(), std::vector{EError::CameraPropertyOutOfRange}) << fps;
        }
        EXPECT_TRUE(Log().empty());
        double rateAfter = 0;
        int gainAfter = 0;
        ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::FrameRate, &rateAfter));
        ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::GainLevel, &gainAfter));
        EXPECT_EQ(rateAfter, rate);
        EXPECT_EQ(gainAfter, gain);
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
    }
}

// Focus, bit depth and colour gains belong to the Q40. Their property reads still succeed on
// these cameras, without a request or a code, and give 0.
TEST_F(CKelvaneDeviceQ7Q14Test, PropertyReadsOfQ40SettingsGiveZero)
{
    for (const bool q14 : {false, true}) {
        SCOPED_TRACE(q14 ? "Q14" : "Q7");
        Open(Config(q14));
        // Values start at 9, so a read that left them unwritten would show.
        for (const auto id : {ECamProperty::Focus, ECamProperty::BitDepth}) {
            int value = 9;
            EXPECT_TRUE(m_pDevice->GetProperty(id, &value)) << id;
            EXPECT_EQ(value, 0) << id;
        }
        for (const auto id : {ECamProperty::ColorGainRed, ECamProperty::ColorGainGreen1,
                              ECamProperty::ColorGainGreen2, ECamProperty::ColorGainBlue}) {
            double gain = 9;
            EXPECT_TRUE(m_pDevice->GetProperty(id, &gain)) << id;
            EXPECT_EQ(gain, 0.0) << id;
        }
        EXPECT_EQ(Codes(), std::vector<EError::ID>{});
        EXPECT_TRUE(Log().empty());
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
    }
}

TEST_F(CKelvaneDeviceQ7Q14Test, ExposureFormulas)
{
    // Q14: registers 82 (low byte 2) and 85 (3), P1 = 1 / 50 MHz, 8 bits.
    Open(Config(true));
    // P1 is 20 ns. Count 1 gives 69 periods x 8 = 11.04 µs. Each further count adds 4 periods, so
    // count 11 gives 109 x 20 ns x 8 = 17.44 µs.
    const double p1 = 1.0 / 50e6;
    EXPECT_DOUBLE_EQ(m_pDevice->RegisterToExposure(1), 69 * p1 * 8);
    EXPECT_DOUBLE_EQ(m_pDevice->RegisterToExposure(11), (68 + 4 * 10 + 1) * p1 * 8);
    // 1e-12 lifts the value just past the count-11 boundary, so rounding error cannot drop the
    // inverse to 10.
    EXPECT_EQ(m_pDevice->ExposureToRegister((68 + 4 * 10 + 1) * p1 * 8 + 1e-12), 11u);
    EXPECT_EQ(m_pDevice->ExposureToRegister(0.0), 0u); // negative counts give 0
    double exposure = 0;
    ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::Exposure, &exposure));
    // The exposure read after open is the one the model's start register gives.
    EXPECT_DOUBLE_EQ(exposure, m_pDevice->RegisterToExposure(CQ7Q14Model::kStartExposureQ14));
    m_pDevice.reset();
    m_xBus.Detach(m_pCamera);

    // Q7: register 73 never came from the camera, so it counts 0; P2 = 1 / 40 MHz.
    Open(Config(false));
    // 100 counts give 100 x 25 ns x 129 = 322.5 µs. Half a count more still maps back to 100, so
    // the inverse does not round up at half a step.
    const double p2 = 1.0 / 40e6;
    EXPECT_DOUBLE_EQ(m_pDevice->RegisterToExposure(100), 100 * p2 * 129);
    EXPECT_EQ(m_pDevice->ExposureToRegister(100.5 * p2 * 129), 100u);
}

TEST_F(CKelvaneDeviceQ7Q14Test, SetExposure)
{
    for (const bool q14 : {false, true}) {
        SCOPED_TRACE(q14 ? "Q14" : "Q7");
        Open(Config(q14));
        double low = 0, high = 0;
        ASSERT_TRUE(m_pDevice->GetPropertyRange(ECamProperty::Exposure, &low, &high));
        ASSERT_GT(high, low);
        // The bounds themselves are refused.
        for (const double refused : {low, high, low / 2}) {
            EXPECT_FALSE(m_pDevice->SetExposure(refused));
            EXPECT_EQ(Codes(), std::vector<EError::ID>{EError::CameraPropertyOutOfRange});
        }
        EXPECT_TRUE(Log().empty());

        // The register is computed before the call so the bytes sent can be checked against it.
        const double wanted = 0.01;
        const unsigned reg = m_pDevice->ExposureToRegister(wanted);
        ASSERT_TRUE(m_pDevice->SetExposure(wanted));
        ASSERT_EQ(Log().size(), 1u);
        EXPECT_EQ(Log()[0].setup.request, 0x05);
        // Three bytes, least significant first.
        EXPECT_EQ(Log()[0].data, (std::vector<uint8_t>{uint8_t(reg), uint8_t(reg >> 8),
                                                       uint8_t(reg >> 16)}));
        WithModel([&](CQ7Q14Model& model) { EXPECT_EQ(model.ExposureRegister(), reg); });
        double exposure = 0;
        ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::Exposure, &exposure));
        // The value read back is the register's exposure, not the requested 0.01 s.
        EXPECT_DOUBLE_EQ(exposure, m_pDevice->RegisterToExposure(reg));

        // A failed transfer is reported as a failed write.
        m_pCamera->InjectControlFault({EControlFault::Stall, 0x40, 0x05, 0, 1});
        EXPECT_FALSE(m_pDevice->SetExposure(wanted));
        EXPECT_EQ(Codes(), std::vector<EError::ID>{EError::CameraControlWriteFail});
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
    }
}

// An exposure written while the camera is closed does not reach it and leaves the exposure read
// back, at once and after the next open, when it is the camera's own.
TEST_F(CKelvaneDeviceQ7Q14Test, ExposureRefusedWhileClosedLeavesTheExposureReadBack)
{
    for (const bool q14 : {false, true}) {
        SCOPED_TRACE(q14 ? "Q14" : "Q7");
        Open(Config(q14));
        // taken holds the quantised exposure read back after 0.02 s is written.
        ASSERT_TRUE(m_pDevice->SetProperty(ECamProperty::Exposure, 0.02));
        double taken = 0;
        ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::Exposure, &taken));
        ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
        // Close succeeds while streaming. The following write then fails with
        // CameraControlWriteFail.
        ASSERT_TRUE(m_pDevice->Close());
        EXPECT_FALSE(m_pDevice->SetProperty(ECamProperty::Exposure, 0.01));
        EXPECT_EQ(Codes(), std::vector<EError::ID>{EError::CameraControlWriteFail});
        double exposure = 0;
        ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::Exposure, &exposure));
        // The refused write leaves the exposure read back unchanged.
        EXPECT_EQ(exposure, taken);
        ASSERT_TRUE(m_pDevice->Open());
        uint32_t reg = 0;
        // After reopening, the read matches the model's register, which still holds about 0.02 s
        // (within 100 µs).
        WithModel([&](CQ7Q14Model& model) { reg = model.ExposureRegister(); });
        ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::Exposure, &exposure));
        EXPECT_EQ(exposure, m_pDevice->RegisterToExposure(reg));
        EXPECT_NEAR(exposure, 0.02, 1e-4);
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
    }
}

TEST_F(CKelvaneDeviceQ7Q14Test, ZeroClockIsAnError)
{
    SQ7Q14Config config = Config(true);
    // A zero P2 clock leaves open without exposure and frame-rate limits. Both setters then refuse
    // with CameraPropertyOutOfRange, and ExposureToRegister gives 0.
    config.clockP2MHz = 0;
    Attach(config);
    ASSERT_TRUE(m_pDevice->Open()); // the camera opens, without exposure limits
    // Both refreshes of the open (high-speed mode off, then the limit) report it.
    EXPECT_EQ(Codes(), (std::vector<EError::ID>{EError::CameraControlReadFail,
                                                EError::CameraControlReadFail}));
    EXPECT_FALSE(m_pDevice->SetExposure(0.01));
    EXPECT_FALSE(m_pDevice->SetFrameRate(10.0));
    EXPECT_EQ(Codes(), (std::vector<EError::ID>{EError::CameraPropertyOutOfRange,
                                                EError::CameraPropertyOutOfRange}));
    EXPECT_EQ(m_pDevice->ExposureToRegister(0.01), 0u);
    // Once the camera answers a clock, the limits come with the next refresh.
    WithModel([](CQ7Q14Model& model) { model.SetClocks(50, 40); });
    EXPECT_TRUE(m_pDevice->SetHighSpeedMode(false));
    EXPECT_TRUE(m_pDevice->SetExposure(0.01));
}

TEST_F(CKelvaneDeviceQ7Q14Test, FrameRateAndExposureBudget)
{
    Open(Config(true));
    // A frame is 5376 bytes. Shifted right by 2 that is 1344, and times 20 ns a readout of 26.88
    // µs. With no exposure the cap is 1 / (1.01 x 26.88 µs) ≈ 36 834 fps. 0.1 s of exposure gives
    // 1 / 0.101 ≈ 9.90 fps, and 10 fps leaves 1.01 x (0.1 − 26.88 µs) ≈ 0.10097 s of exposure.
    const double frameBytes = kWidth * kLines;
    const double readout = double(uint64_t(frameBytes) >> 2) * 2e-8;
    EXPECT_DOUBLE_EQ(m_pDevice->MaxFrameRateForExposure(0.0), 1 / (1.01 * readout));
    EXPECT_DOUBLE_EQ(m_pDevice->MaxFrameRateForExposure(0.1), 1 / (1.01 * 0.1));
    EXPECT_DOUBLE_EQ(m_pDevice->ExposureForFrameRate(10.0), 1.01 * (0.1 - readout));
}

// ---- frame headers and streaming ---------------------------------------------------------------

std::vector<unsigned char> Header(bool q14, uint64_t stamp, uint16_t width, uint16_t height)
{
    // A 1024-byte block holds the variant's four-byte marker first, the time stamp big-endian in
    // bytes 32 to 39, and width and height as big-endian 16-bit values at 40 and 42. Every other
    // byte is zero.
    std::vector<unsigned char> block(1024, 0);
    const unsigned char q7[4] = {0xF0, 0xF0, 0xF0, 0xF0}, q14m[4] = {0xFF, 0x00, 0xFF, 0x00};
    std::copy(q14 ? q14m : q7, (q14 ? q14m : q7) + 4, block.begin());
    for (int i = 0; i < 8; ++i)
        block[32 + i] = static_cast<unsigned char>(stamp >> (56 - 8 * i));
    block[40] = static_cast<unsigned char>(width >> 8);
    block[41] = static_cast<unsigned char>(width);
    block[42] = static_cast<unsigned char>(height >> 8);
    block[43] = static_cast<unsigned char>(height);
    return block;
}

TEST_F(CKelvaneDeviceQ7Q14Test, ParseFrameHeader)
{
    for (const bool q14 : {false, true}) {
        SCOPED_TRACE(q14 ? "Q14" : "Q7");
        Open(Config(q14));
        SFrameInfo info;
        ASSERT_TRUE(m_pDevice->ParseFrameHeader(Header(q14, 0, 0x0123, 0x0456).data(), &info));
        EXPECT_EQ(info.width, 0x0123u);
        EXPECT_EQ(info.height, q14 ? 0x0456u : 0x0457u); // the Q7 sends one line less
        // The window comes from the device's configuration, not the header: the right edge is
        // kWidth although the header says 0x0123.
        EXPECT_EQ(info.windowLeft, q14 ? 0u : 4u);
        EXPECT_EQ(info.windowRight, kWidth);
        EXPECT_EQ(info.windowBottom, kLines - 4u);
        EXPECT_EQ(info.sensorBits, 8u);
        EXPECT_EQ(info.sampleBits, 8);
        // The other model's marker is no header, and the record stays.
        info.width = 77;
        EXPECT_FALSE(m_pDevice->ParseFrameHeader(Header(!q14, 0, 1, 1).data(), &info));
        EXPECT_FALSE(m_pDevice->CheckFrameHeader(Header(!q14, 0, 1, 1).data()));
        EXPECT_EQ(info.width, 77u);
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
    }
}

// Time stamps move in CheckFrameHeader only: parsing the same header again changes nothing.
TEST_F(CKelvaneDeviceQ7Q14Test, TimeStampFrameRate)
{
    Open(Config(true));
    // 1 600 000 ticks at 40 MHz are 40 ms, so stamps 1000, 1 601 000 and 3 201 000 give 25 fps.
    const uint64_t ticks = 40000000 / 25; // P2 = 40 MHz
    double rate = -1;
    SFrameInfo info;
    for (uint64_t frame = 0; frame < 3; ++frame) {
        const auto header = Header(true, 1000 + frame * ticks, kWidth, kLines - 4);
        ASSERT_TRUE(m_pDevice->CheckFrameHeader(header.data()));
        ASSERT_TRUE(m_pDevice->ParseFrameHeader(header.data(), &info));
    }
    ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::FrameRateTimestamp, &rate));
    EXPECT_DOUBLE_EQ(rate, 25.0);
    // A repeated stamp leaves the rate instead of dividing by zero.
    const auto same = Header(true, 1000 + 2 * ticks, kWidth, kLines - 4);
    ASSERT_TRUE(m_pDevice->CheckFrameHeader(same.data()));
    ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::FrameRateTimestamp, &rate));
    EXPECT_DOUBLE_EQ(rate, 25.0);
}

// The Q14's rate from its frames' time stamps is the rate it reports as its own; both read 0
// once the stream stops.
TEST_F(CKelvaneDeviceQ7Q14Test, StreamingMeasuresTheFrameRate)
{
    Open(Config(true));
    WithModel(
        [](CQ7Q14Model& model) { model.SetPacing(CQ7Q14Model::EPacing::FixedRate, 200.0); });
    const ECamProperty::ID rates[] = {ECamProperty::FrameRateTimestamp,
                                      ECamProperty::FrameRateCamera};
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    for (const ECamProperty::ID id : rates)
        EXPECT_TRUE(RateReaches(25.0, id)) << id;
    ASSERT_TRUE(m_pDevice->SetFrameRate(10.0)); // period 1953 x 2048 clock periods
    for (const ECamProperty::ID id : rates)
        EXPECT_TRUE(RateReaches(40e6 / (1953.0 * 2048), id)) << id;
    EXPECT_TRUE(m_pDevice->StopStream());
    for (const ECamProperty::ID id : rates) {
        double rate = -1;
        ASSERT_TRUE(m_pDevice->GetProperty(id, &rate));
        EXPECT_EQ(rate, 0.0) << id;
    }
    int frames = 0;
    // Frames were transferred while the stream ran.
    ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::TransferCount, &frames));
    EXPECT_GT(frames, 0);
}

// The Q14 keeps its frame rate across a close (as a powered camera does), and the open sends the
// rate it reports: its frames' time stamps come at the rate read back. A rate the camera refuses
// does not fail the open, which says so with the failed write's code and a line in the log.
TEST_F(CKelvaneDeviceQ7Q14Test, ReopenedQ14RunsAtTheRateReadBack)
{
    const Testing::CScopedLog log;
    Open(Config(true));
    // 2 fps is sent as 40e6 / (2 x 2048) + 0.5 = 9766.1, truncated to 9766 steps. The stamps then
    // come at 40e6 / (9766 x 2048) ≈ 1.99992 fps.
    ASSERT_TRUE(m_pDevice->SetProperty(ECamProperty::FrameRate, 2.0));
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    EXPECT_TRUE(RateReaches(40e6 / (9766.0 * 2048), ECamProperty::FrameRateTimestamp));
    ASSERT_TRUE(m_pDevice->Close());
    ASSERT_TRUE(m_pDevice->Open());
    EXPECT_EQ(Codes(), std::vector<EError::ID>{});
    double rate = 0;
    ASSERT_TRUE(m_pDevice->GetProperty(ECamProperty::FrameRate, &rate));
    // After the reopen the rate reads 25 again, and the stream's stamps follow that value rather
    // than the earlier 2 fps.
    EXPECT_EQ(rate, 25.0);
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    EXPECT_TRUE(RateReaches(rate, ECamProperty::FrameRateTimestamp));
    EXPECT_TRUE(m_pDevice->StopStream());

    ASSERT_TRUE(m_pDevice->Close());
    // Stalls frame-rate request 0x0A once, so the rate write in the next open fails while the open
    // still returns true.
    m_pCamera->InjectControlFault({EControlFault::Stall, 0x40, 0x0A, 0, 1});
    ASSERT_TRUE(m_pDevice->Open());
    EXPECT_EQ(Codes(), std::vector<EError::ID>{EError::CameraControlWriteFail});
    EXPECT_EQ(log.Count("open: the camera did not take its frame rate\n"), 1u);
}

// Under the external trigger the Q14 stamps each frame with its trigger pulse's time, or with the
// time it is ready when the pulse came while it was still busy with the frame before: the rate of
// its time stamps is the pulses' 10 per second, or the frame rate it is set to when that is lower.
TEST_F(CKelvaneDeviceQ7Q14Test, ExternalTriggerStampsThePulseRate)
{
    Open(Config(true));
    m_pCamera->SetTriggerPulseRate(10.0);
    // Pulses come 10 times a second. At 25 and 12 fps each frame is done before the next pulse, so
    // the stamps follow the pulses. At 5 fps, 40e6 / (5 x 2048) + 0.5 truncates to 3906 steps, and
    // the stamps follow that period, ≈ 5.0003 fps.
    const std::pair<double, double> cases[] = {
        {25.0, 10.0},
        {12.0, 10.0},
        {5.0, 40e6 / (3906.0 * 2048)}, // period 3906 x 2048 clock periods
    };
    for (const auto& [setting, rate] : cases) {
        SCOPED_TRACE(setting);
        ASSERT_TRUE(m_pDevice->SetFrameRate(setting));
        ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::External));
        EXPECT_TRUE(RateReaches(rate, ECamProperty::FrameRateCamera));
        EXPECT_TRUE(m_pDevice->StopStream());
    }
}

// Frames reach the client whole, with the size the header gives (the Q7's one line more).
TEST_F(CKelvaneDeviceQ7Q14Test, StreamingDeliversFrames)
{
    // The callback may run on another thread than the test, so the shared fields sit under the
    // mutex, and the condition variable wakes the waiting test.
    struct SSink
    {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::pair<unsigned, unsigned>> sizes;
        bool intact = true;
        static EImageStatus::ID Callback(void* context, unsigned width, unsigned height, unsigned,
                                         unsigned, void* data)
        {
            auto& sink = *static_cast<SSink*>(context);
            const auto* pixels = static_cast<const uint8_t*>(data);
            // Pixel (x, y) must equal x + 3y + s modulo 256. s is taken from the first pixel, so
            // the check holds for any starting offset.
            const uint8_t s = pixels[0];
            bool intact = true;
            for (unsigned y = 0; y < height; ++y)
                for (unsigned x = 0; x < width; ++x)
                    intact = intact && pixels[size_t(y) * width + x] == uint8_t(x + 3 * y + s);
            const std::lock_guard guard(sink.lock);
            sink.sizes.emplace_back(width, height);
            sink.intact = sink.intact && intact;
            sink.changed.notify_all();
            return EImageStatus::Processed;
        }
    };
    // Packets of 16 bytes: each header spans three blocks.
    for (const auto& [q14, packet] :
         {std::pair{false, 1024u}, {true, 1024u}, {false, 16u}, {true, 16u}}) {
        SCOPED_TRACE(testing::Message() << (q14 ? "Q14 " : "Q7 ") << packet);
        // The device is given this core and the sink's callback before Open.
        CKelvaneCore core{false};
        ASSERT_TRUE(core.Init());
        SSink sink;
        Attach(Config(q14));
        // Packets of 1024 and of 16 bytes test reassembly from few and from many pieces.
        m_pCamera->SetMaxPacket(packet);
        WithModel(
            [](CQ7Q14Model& model) { model.SetPacing(CQ7Q14Model::EPacing::FixedRate, 100.0); });
        m_pDevice->SetCore(&core);
        ASSERT_TRUE(m_pDevice->RegisterCallback(&sink, &SSink::Callback));
        ASSERT_TRUE(m_pDevice->Open());
        ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
        {
            std::unique_lock guard(sink.lock);
            // Waits up to 20 s for three frames. On both variants the first must measure kWidth by
            // kLines − 4, that is 256 by 17.
            ASSERT_TRUE(sink.changed.wait_for(guard, 20s, [&] { return sink.sizes.size() >= 3; }));
            EXPECT_TRUE(sink.intact);
            EXPECT_EQ(sink.sizes[0], std::make_pair(unsigned(kWidth), unsigned(kLines - 4)));
        }
        EXPECT_TRUE(m_pDevice->StopStream());
        // Reset inside the round, so the device is gone before the core it was given goes out of
        // scope.
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
    }
}

} // namespace
} // namespace Vt::Kelvane
