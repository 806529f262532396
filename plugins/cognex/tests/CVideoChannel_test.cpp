// The channel's routines, driven through the record as a host drives them, on a camera double
// whose frames the test chooses.
#include "CVideoChannel.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CFrameSourceDevice.h"
#include "CKelvaneApiBinder.h"
#include "Vt/Testing/CHold.h"

namespace Vt::Cognex {
namespace {

using Testing::CFrameSourceDevice;
using Testing::CFrameSourceDriver;
using Vt::Testing::CHold;

// The byte data type as unsigned, the type Deliver takes.
constexpr unsigned kUByte = EDataType::UByte;
// Fills the bytes past a host record's size, so any byte that differs shows a write beyond the
// record.
constexpr unsigned char kCanary = 0xA5;

// Stands in place of the API's text function; the static string keeps the returned pointer valid
// until the next call, and a call with the same code writes the same text again, so tests compare
// against a fresh call.
const char* CodeText(Kelvane::EError::ID code)
{
    static std::string text;
    text = "camera error " + std::to_string(static_cast<unsigned>(code));
    return text.c_str();
}

// Throws as the API binding does when its library cannot be loaded, so tests can check that
// Guarded turns the throw into kFailure with its text.
const char* UnboundText(Kelvane::EError::ID)
{
    throw Kelvane::Binding::CBindError("Library 'libVt.Kelvane.API.2.0.so' cannot be loaded");
}

// A host record of size bytes followed by canary bytes, zeroed as the host zeroes it.
struct SHostRecord
{
    // There are always 64 canary bytes after a full-size record; a record of size 608 gets
    // canaries from byte 608 on. size must not exceed sizeof(SVideoChannel) + 64, and the first
    // four bytes carry it as the host writes it.
    explicit SHostRecord(uint32_t size) : bytes(sizeof(SVideoChannel) + 64, 0)
    {
        std::memset(bytes.data() + size, kCanary, bytes.size() - size);
        std::memcpy(bytes.data(), &size, sizeof size);
        this->size = size;
    }
    SVideoChannel& Record() { return *reinterpret_cast<SVideoChannel*>(bytes.data()); }
    bool CanariesIntact() const
    {
        // Only bytes from size on are checked; the record's own bytes may change.
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != kCanary)
                return false;
        return true;
    }
    std::vector<unsigned char> bytes;
    uint32_t size = 0;
};

class VideoChannel : public ::testing::Test
{
protected:
    // Every VideoChannel test starts with device 0 open through the fixture's full-size record; a
    // failed open stops the test and shows its text.
    void SetUp() override { ASSERT_EQ(Open(m_xHost), kSuccess) << m_aError; }
    void TearDown() override
    {
        // Tests that close the channel themselves null the handle, so teardown does not close it a
        // second time.
        if (m_xHost.Record().closeChannel != nullptr && Channel() != nullptr) {
            EXPECT_EQ(Record().closeChannel(m_aError, Channel()), kSuccess);
        }
    }

    // Guarded is needed because OpenVideoChannel may throw, as it does with UnboundText.
    int Open(SHostRecord& host, int deviceNumber = 0, ErrorTextFunction text = &CodeText)
    {
        return Guarded(m_aError, [&] {
            return OpenVideoChannel(m_aError, m_xDriver, deviceNumber, host.Record(), text);
        });
    }
    SVideoChannel& Record() { return m_xHost.Record(); }
    void* Channel() { return Record().channel; }
    int Start() { return Record().startAcquisition(m_aError, Channel()); }
    // Frame number n of a given pixel type: byte i is (n * 16 + i) & 0xFF.
    static std::vector<unsigned char> Frame(unsigned width, unsigned height, int channels, int n)
    {
        std::vector<unsigned char> data(size_t(width) * height * channels);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(n * 16 + i);
        return data;
    }
    bool Deliver(unsigned pixelType, int channels, int n = 0)
    {
        // Every frame given this way is 3 x 2 pixels, matching the buffer Fetch provides.
        return m_xDevice.Deliver(3, 2, pixelType, kUByte, Frame(3, 2, channels, n));
    }
    // Fetches a frame of 3 x 2 pixels; answers the routine's result, status and bytes.
    int Fetch(int& status, std::vector<unsigned char>& bytes)
    {
        // Three planes of six bytes, the most a 3 x 2 frame yields; zeroed so that planes the
        // channel does not write read as zero.
        bytes.assign(3 * 2 * 3, 0);
        return Record().getFrame(m_aError, Channel(), bytes.data(), &status);
    }

    CFrameSourceDevice m_xDevice;
    CFrameSourceDriver m_xDriver{m_xDevice};
    SHostRecord m_xHost{sizeof(SVideoChannel)};
    char m_aError[kTextSize] = {};
};

TEST_F(VideoChannel, FillsTheRecordAndSetsUpTheCamera)
{
    EXPECT_STREQ(Record().name, "Q40");
    EXPECT_STREQ(Record().serialNumber, "4000123");
    EXPECT_EQ(Record().width, 640);
    EXPECT_EQ(Record().height, 480);
    EXPECT_DOUBLE_EQ(Record().exposure, 0.004);
    EXPECT_DOUBLE_EQ(Record().minimumExposure, 0.0001);
    EXPECT_EQ(m_xDevice.setInts[Kelvane::ECamProperty::ImageFormat], Kelvane::EImageFormat::Rgb);
    EXPECT_EQ(m_xDevice.setInts[Kelvane::ECamProperty::ImageTransferMode],
              Kelvane::EImageTransferMode::Memory);
    EXPECT_NE(Record().closeChannel, nullptr);
}

// Frames of more bits per channel than a byte (a camera set to 10 bits by another client of the
// camera API) are refused, not handed out as bytes.
TEST_F(VideoChannel, DeliversRgbRgbaAndLuminanceByteFramesAndRefusesOthers)
{
    constexpr const char* kUnknown = "Error - Unknown pixel type";
    constexpr const char* kWide =
        "Error - Unsupported data type: the channel hands out 8 bits per channel";
    struct SCase
    {
        unsigned pixelType;
        int channels;
        unsigned dataType;
        int colorFormat;     // when taken
        const char* refusal; // null: taken
    };
    const SCase cases[] = {
        {EPixelType::RGB, 3, kUByte, EColorFormat::Color, nullptr},
        {EPixelType::RGBA, 4, kUByte, EColorFormat::Color, nullptr},
        {EPixelType::Luminance, 1, kUByte, EColorFormat::Monochrome, nullptr},
        {EPixelType::LuminanceAlpha, 2, kUByte, 0, kUnknown},
        {EPixelType::BGR, 3, kUByte, 0, kUnknown},
        {EPixelType::RGB, 3, EDataType::UShort, 0, kWide},
        {EPixelType::Luminance, 1, EDataType::UShort, 0, kWide},
    };
    ASSERT_EQ(Start(), kSuccess) << m_aError;
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixelType << " " << c.dataType);
        // UShort frames carry two bytes per channel, so their data is twice as long.
        const int bytesPerChannel = c.dataType == kUByte ? 1 : 2;
        ASSERT_TRUE(m_xDevice.Deliver(3, 2, c.pixelType, c.dataType,
                                      Frame(3, 2, c.channels * bytesPerChannel, 1)));
        SImageFormat format{};
        int value = -1;
        std::vector<unsigned char> bytes;
        int status = -1;
        if (c.refusal != nullptr) {
            // A refused frame gets the same text from imageFormat and from getFrame, and getFrame
            // never reports it Ready.
            EXPECT_EQ(Record().imageFormat(m_aError, Channel(), &format, &value), kFailure);
            EXPECT_STREQ(m_aError, c.refusal);
            EXPECT_EQ(Fetch(status, bytes), kFailure);
            EXPECT_STREQ(m_aError, c.refusal);
            EXPECT_NE(status, EFrameStatus::Ready);
            continue;
        }
        ASSERT_EQ(Record().imageFormat(m_aError, Channel(), &format, &value), kSuccess);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(format.width, 3);
        EXPECT_EQ(format.height, 2);
        // Pitch is 3 for every accepted type, RGBA and luminance included: the width of a plane in
        // bytes.
        EXPECT_EQ(format.pitch, 3);
        EXPECT_EQ(format.colorFormat, c.colorFormat);
        ASSERT_EQ(Fetch(status, bytes), kSuccess) << m_aError;
        EXPECT_EQ(status, EFrameStatus::Ready);
        // The host buffer is planar, with plane p holding channel p of the six pixels. For RGB
        // frame 1, pixel 0 is 16, 17, 18, so the planes start with 16, 17 and 18; the alpha of
        // RGBA is dropped, and luminance fills plane 0 only.
        const std::vector<unsigned char> frame = Frame(3, 2, c.channels, 1);
        std::vector<unsigned char> expected(bytes.size(), 0);
        for (size_t i = 0; i < 6; ++i)
            for (int plane = 0; plane < std::min(c.channels, 3); ++plane)
                expected[plane * 6 + i] = frame[i * c.channels + plane];
        EXPECT_EQ(bytes, expected);
    }
}

TEST_F(VideoChannel, PollAndGetFrameWaitForAFrame)
{
    int status = -1;
    std::vector<unsigned char> bytes;
    // Before any start, poll succeeds but reports no frame.
    EXPECT_EQ(Record().poll(m_aError, Channel(), &status), kSuccess);
    EXPECT_EQ(status, EFrameStatus::NoFrameInTime);
    ASSERT_EQ(Start(), kSuccess) << m_aError;
    // With the stream running but no frame yet, getFrame waits, then succeeds with NoFrameInTime.
    EXPECT_EQ(Fetch(status, bytes), kSuccess);
    EXPECT_EQ(status, EFrameStatus::NoFrameInTime);
    ASSERT_TRUE(Deliver(EPixelType::Luminance, 1));
    EXPECT_EQ(Record().poll(m_aError, Channel(), &status), kSuccess);
    EXPECT_EQ(status, EFrameStatus::Ready);
}

TEST_F(VideoChannel, AFullRingDropsFramesAndWaitingFramesFollowTheNextOne)
{
    ASSERT_EQ(Start(), kSuccess) << m_aError;
    // The ring holds four: frames 1 to 4 are stored and frame 5 is dropped.
    for (int n = 1; n <= 5; ++n)
        ASSERT_TRUE(Deliver(EPixelType::Luminance, 1, n));
    int status = -1;
    std::vector<unsigned char> bytes;
    ASSERT_EQ(Fetch(status, bytes), kSuccess);
    // 1 * 16 + 0 = 16.
    EXPECT_EQ(bytes[0], 16); // frame 1
    // The event was reset with the fetch: the frames in the ring wait for a further frame.
    ASSERT_EQ(Fetch(status, bytes), kSuccess);
    EXPECT_EQ(status, EFrameStatus::NoFrameInTime);
    ASSERT_TRUE(Deliver(EPixelType::Luminance, 1, 6));
    // Frame 6 took the slot freed by the first fetch, so the ring holds 2, 3, 4, 6; each frame 9
    // finds it full and is dropped but sets the event, letting the next fetch return the oldest.
    for (int n : {2, 3, 4, 6}) {
        ASSERT_TRUE(Deliver(EPixelType::Luminance, 1, 9)); // sets the event; the ring is full
        ASSERT_EQ(Fetch(status, bytes), kSuccess);
        EXPECT_EQ(status, EFrameStatus::Ready);
        EXPECT_EQ(bytes[0], n * 16);
    }
}

TEST_F(VideoChannel, AFrameThatCannotBeStoredLeavesNoSlotUsed)
{
    ASSERT_EQ(Start(), kSuccess) << m_aError;
    // A frame 0 pixels wide, with no data, still sets the event.
    ASSERT_TRUE(m_xDevice.Deliver(0, 2, EPixelType::Luminance, kUByte, {}));
    SImageFormat format{};
    int value = -1;
    EXPECT_EQ(Record().imageFormat(m_aError, Channel(), &format, &value), kSuccess) << m_aError;
    EXPECT_EQ(format.width, 0);
    int status = -1;
    std::vector<unsigned char> bytes;
    EXPECT_EQ(Fetch(status, bytes), kSuccess) << m_aError;
    // The frame sets the event but stores no image, so the fetch finds the ring empty instead of
    // waiting.
    EXPECT_EQ(status, EFrameStatus::RingEmpty);
}

TEST_F(VideoChannel, ASecondStartIsRefusedUntilStopped)
{
    ASSERT_EQ(Start(), kSuccess) << m_aError;
    ASSERT_TRUE(Deliver(EPixelType::Luminance, 1, 1));
    EXPECT_EQ(Start(), kFailure);
    EXPECT_STREQ(m_aError, "Acquisition is running already");
    // The refusal comes before the camera is reached: StartStream ran once.
    EXPECT_EQ(m_xDevice.startCount, 1);
    // The ring the callback fills is still the one it was.
    int status = -1;
    std::vector<unsigned char> bytes;
    ASSERT_EQ(Fetch(status, bytes), kSuccess);
    // Frame 1, delivered before the refused start, is still in the ring.
    EXPECT_EQ(bytes[0], 16);
    EXPECT_EQ(Record().stopAcquisition(m_aError, Channel()), kSuccess);
    EXPECT_EQ(Start(), kSuccess) << m_aError;
}

TEST_F(VideoChannel, AFailedStartCanBeRepeated)
{
    // The refusal comes from StartStream itself, and the channel stays able to start again.
    m_xDevice.running = true; // StartStream refuses
    EXPECT_EQ(Start(), kFailure);
    EXPECT_STREQ(m_aError, "Error starting camera stream");
    m_xDevice.running = false;
    EXPECT_EQ(Start(), kSuccess) << m_aError;
}

TEST_F(VideoChannel, SetExposureReportsTheCamerasRefusal)
{
    SExposureParameter parameter{};
    parameter.seconds = 0.02;
    // The seconds are passed on to the camera unchanged: 0.02 is stored as is.
    EXPECT_EQ(Record().setExposure(m_aError, Channel(), &parameter), kSuccess);
    EXPECT_DOUBLE_EQ(m_xDevice.doubles[Kelvane::ECamProperty::Exposure], 0.02);
    m_xDevice.refuseExposure = Kelvane::EError::CameraPropertyOutOfRange;
    parameter.seconds = 100;
    EXPECT_EQ(Record().setExposure(m_aError, Channel(), &parameter), kFailure);
    EXPECT_STREQ(m_aError, CodeText(Kelvane::EError::CameraPropertyOutOfRange));
}

TEST_F(VideoChannel, NothingThrownReachesTheHost)
{
    // A std::exception leaves its what() text; anything else leaves "Unknown error".
    m_xDevice.onStart = [] { throw std::bad_alloc(); };
    EXPECT_EQ(Start(), kFailure);
    EXPECT_STRNE(m_aError, "");
    m_xDevice.onStart = [] { throw 42; };
    EXPECT_EQ(Start(), kFailure);
    EXPECT_STREQ(m_aError, "Unknown error");
    // A null handle is refused before any other argument is used.
    EXPECT_EQ(Record().poll(m_aError, nullptr, nullptr), kFailure);
    EXPECT_STREQ(m_aError, "Invalid channel handle");
}

TEST_F(VideoChannel, EveryFeatureQueryAnswersThatTheFeatureDoesNotExist)
{
    char text[kTextSize] = {};
    int type = -1;
    EXPECT_EQ(Record().executeCommand(m_aError, Channel(), "Trigger"), kFailure);
    EXPECT_STREQ(m_aError, "Feature Trigger not found.");
    EXPECT_EQ(Record().getFeatureValue(m_aError, Channel(), "Gain", text), kFailure);
    EXPECT_STREQ(m_aError, "Feature Gain not found.");
    EXPECT_EQ(Record().setFeatureValue(m_aError, Channel(), "Gain", "2"), kFailure);
    EXPECT_STREQ(m_aError, "Feature Gain not found.");
    EXPECT_EQ(Record().featureName(m_aError, Channel(), 0, text), kFailure);
    EXPECT_EQ(Record().featureType(m_aError, Channel(), "Gain", &type), kFailure);
    EXPECT_STREQ(m_aError, "Feature Gain Not Found");
    EXPECT_EQ(Record().enumEntry(m_aError, Channel(), "Mode", 0, text), kFailure);
    EXPECT_STREQ(m_aError, "Feature Mode Not Found");
    EXPECT_EQ(Record().featureAttribute(m_aError, Channel(), "Gain", 1, text), kFailure);
    EXPECT_STREQ(m_aError, "Feature Gain Not Found");
    // A name is data, never a format, and its text is cut to the buffer.
    EXPECT_EQ(Record().executeCommand(m_aError, Channel(), "%s%n%s"), kFailure);
    EXPECT_STREQ(m_aError, "Feature %s%n%s not found.");
    const std::string longName(1000, 'x');
    EXPECT_EQ(Record().featureType(m_aError, Channel(), longName.c_str(), &type), kFailure);
    // The text of a 1000-character name fills the buffer: kTextSize - 1 characters and a
    // terminator.
    EXPECT_EQ(std::strlen(m_aError), kTextSize - 1);
}

TEST_F(VideoChannel, CloseStopsTheStreamAndHandsTheDeviceBack)
{
    ASSERT_EQ(Start(), kSuccess) << m_aError;
    EXPECT_EQ(Record().closeChannel(m_aError, Channel()), kSuccess);
    // Nulling the handle keeps TearDown from closing the channel again.
    Record().channel = nullptr;
    EXPECT_FALSE(m_xDevice.running);
    EXPECT_EQ(m_xDriver.released, 1);
}

// One host thread's routine: its result and error text.
struct SRoutineResult
{
    // -1 marks a routine that never returned.
    int result = -1;
    std::string text;
};

TEST_F(VideoChannel, ACloseWaitsForTheRoutinesRunningOnItsChannel)
{
    ASSERT_EQ(Start(), kSuccess) << m_aError;
    ASSERT_TRUE(Deliver(EPixelType::Luminance, 1));
    // A refused exposure: the routine reads its channel again once the camera answered.
    m_xDevice.refuseExposure = Kelvane::EError::CameraPropertyOutOfRange;
    CHold camera;
    // The exposing thread is held inside the camera until camera.Open.
    m_xDevice.onSetExposure = [&] { camera.Enter(); };
    std::atomic<bool> stoppedDuringACall = false;
    // True would mean the stream stopped while the exposure call was still in the camera.
    m_xDevice.onStop = [&] { stoppedDuringACall = camera.Inside(); };
    // A copy of the routines and handle, because the fixture's record is cleared on the next line.
    const SVideoChannel record = Record();
    Record().channel = nullptr; // closed here, not by the fixture

    SRoutineResult exposure, acquisition, close;
    std::thread exposing([&] {
        char text[kTextSize] = {};
        SExposureParameter parameter{};
        parameter.seconds = 100;
        exposure.result = record.setExposure(text, record.channel, &parameter);
        exposure.text = text;
    });
    // The other threads start only after the exposure call is inside the camera.
    ASSERT_TRUE(camera.WaitEntered());
    // Copies frames, then waits for the next, until the close refuses it.
    std::thread acquiring([&] {
        char text[kTextSize] = {};
        std::vector<unsigned char> bytes(3 * 2 * 3);
        int status = -1;
        // The 60-second bound ends the loop even if the close never refuses the handle.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do
            acquisition.result = record.getFrame(text, record.channel, bytes.data(), &status);
        while (acquisition.result == kSuccess && std::chrono::steady_clock::now() < end);
        acquisition.text = text;
    });
    std::atomic<bool> closed = false;
    std::thread closing([&] {
        char text[kTextSize] = {};
        close.result = record.closeChannel(text, record.channel);
        close.text = text;
        closed = true;
    });
    // The frame wait ended, and the handle was refused, while the close was still waiting (closed
    // is false) for the held exposure call.
    acquiring.join();
    EXPECT_EQ(acquisition.result, kFailure);
    EXPECT_EQ(acquisition.text, "Invalid channel handle");
    // Once a close has begun, a further close on the same handle is refused.
    EXPECT_EQ(record.closeChannel(m_aError, record.channel), kFailure);
    EXPECT_STREQ(m_aError, "Invalid channel handle");
    EXPECT_FALSE(closed);
    // Releasing the exposure call lets it finish refused, and lets the close stop the stream once,
    // then release the device once.
    camera.Open();
    exposing.join();
    closing.join();
    EXPECT_EQ(exposure.result, kFailure);
    EXPECT_EQ(exposure.text, CodeText(Kelvane::EError::CameraPropertyOutOfRange));
    EXPECT_EQ(close.result, kSuccess) << close.text;
    EXPECT_FALSE(stoppedDuringACall);
    EXPECT_EQ(m_xDevice.stopCount, 1);
    EXPECT_EQ(m_xDriver.released, 1);
}

TEST_F(VideoChannel, ASecondCloseDuringTheFirstIsRefused)
{
    ASSERT_EQ(Start(), kSuccess) << m_aError;
    CHold stop;
    std::atomic<bool> first = true;
    m_xDevice.onStop = [&] {
        // exchange holds only the first stop, so a stop reached through a second close would not
        // hang.
        if (first.exchange(false))
            stop.Enter();
    };
    const SVideoChannel record = Record();
    Record().channel = nullptr; // closed here, not by the fixture
    SRoutineResult close;
    std::thread closing([&] {
        char text[kTextSize] = {};
        close.result = record.closeChannel(text, record.channel);
        close.text = text;
    });
    ASSERT_TRUE(stop.WaitEntered());
    // While the first close is held in StopStream, a second close and a poll are both refused.
    EXPECT_EQ(record.closeChannel(m_aError, record.channel), kFailure);
    EXPECT_STREQ(m_aError, "Invalid channel handle");
    int status = -1;
    EXPECT_EQ(record.poll(m_aError, record.channel, &status), kFailure);
    stop.Open();
    closing.join();
    EXPECT_EQ(close.result, kSuccess) << close.text;
    // The refused close never reached the camera: one stop and one release.
    EXPECT_EQ(m_xDevice.stopCount, 1);
    EXPECT_EQ(m_xDriver.released, 1);
}

// Opening, with records and cameras that do not fit.
class OpenVideoChannel_ : public VideoChannel
{
protected:
    // Each test opens by itself, after changing the camera or choosing its own record; the
    // inherited TearDown still closes m_xHost if it was opened.
    void SetUp() override {}
};

TEST_F(OpenVideoChannel_, WritesOnlyFieldsThatFitTheRecord)
{
    struct SCase
    {
        uint32_t size;
        bool extended;
    };
    for (const SCase c : {SCase{608, false}, SCase{640, true}, SCase{680, true}}) {
        SCOPED_TRACE(c.size);
        SHostRecord host(c.size);
        ASSERT_EQ(Open(host), kSuccess) << m_aError;
        EXPECT_TRUE(host.CanariesIntact());
        // Even the smallest record shown, 608 bytes, gets getFrame, the serial number and the
        // exposure.
        EXPECT_NE(host.Record().getFrame, nullptr);
        EXPECT_STREQ(host.Record().serialNumber, "4000123");
        EXPECT_DOUBLE_EQ(host.Record().exposure, 0.004);
        if (c.size >= 640) {
            EXPECT_DOUBLE_EQ(host.Record().minimumExposure, 0.0001);
        }
        // Only a full-size record has room for closeChannel.
        if (c.size >= sizeof(SVideoChannel)) {
            ASSERT_NE(host.Record().closeChannel, nullptr);
            EXPECT_EQ(host.Record().closeChannel(m_aError, host.Record().channel), kSuccess);
        } else {
            // No close routine to call: the host ends the channel with its own means.
            delete static_cast<CVideoChannel*>(host.Record().channel);
        }
    }
    // An 80-byte record is refused, and nothing is written past its size.
    SHostRecord tooSmall(80);
    EXPECT_EQ(Open(tooSmall), kFailure);
    EXPECT_TRUE(tooSmall.CanariesIntact());
}

TEST_F(OpenVideoChannel_, MonochromeCamerasGiveProcessedOneChannelFrames)
{
    // A camera that is not colour is set to RawProc instead of Rgb.
    m_xDevice.ints[Kelvane::ECamProperty::IsColor] = 0;
    ASSERT_EQ(Open(m_xHost), kSuccess) << m_aError;
    EXPECT_EQ(m_xDevice.setInts[Kelvane::ECamProperty::ImageFormat],
              Kelvane::EImageFormat::RawProc);
}

TEST_F(OpenVideoChannel_, TheInitialExposureIsTheNearestTheCameraHas)
{
    // 0.004, the exposure the first test sees, lies below this minimum, so the record gets 0.0125.
    m_xDevice.minimumExposure = 0.0125;
    ASSERT_EQ(Open(m_xHost), kSuccess) << m_aError;
    EXPECT_DOUBLE_EQ(Record().exposure, 0.0125);
}

TEST_F(OpenVideoChannel_, ACameraThatRefusesTheInitialExposureKeepsItsOwn)
{
    // The refusal is not an open failure: the device's own 0.01 stays, and its code has been read
    // off the stack.
    m_xDevice.refuseExposure = Kelvane::EError::CameraPropertyOutOfRange;
    ASSERT_EQ(Open(m_xHost), kSuccess) << m_aError;
    EXPECT_DOUBLE_EQ(Record().exposure, 0.01);
    EXPECT_EQ(m_xDevice.GetLastError(), Kelvane::EError::NoError);
}

TEST_F(OpenVideoChannel_, TerminatesCameraTextsOfAnyLength)
{
    // A 200-character name with a length of 201 ends up as 128 characters; a serial length of 0
    // still yields its first character, '4'.
    m_xDevice.texts[Kelvane::ECamProperty::Name] = std::string(200, 'n');
    m_xDevice.ints[Kelvane::ECamProperty::NameLength] = 201;
    m_xDevice.ints[Kelvane::ECamProperty::SerialNumberLength] = 0;
    ASSERT_EQ(Open(m_xHost), kSuccess) << m_aError;
    EXPECT_EQ(std::string(Record().name), std::string(128, 'n'));
    EXPECT_STREQ(Record().serialNumber, "4");
}

TEST_F(OpenVideoChannel_, RefusesADeviceNumberOutOfRange)
{
    m_xDriver.count = 2;
    // Above the count, negative, and far above the count: all three get the same refusal.
    for (int deviceNumber : {2, -1, 1 << 30}) {
        SCOPED_TRACE(deviceNumber);
        EXPECT_EQ(Open(m_xHost, deviceNumber), kFailure);
        EXPECT_STREQ(m_aError, "deviceNum out of range");
    }
}

TEST_F(OpenVideoChannel_, AFailedOpenHandsTheDeviceBackAndLeavesTheRecord)
{
    // A fresh full-size record, zeroed, to compare bytes against after the failed opens.
    const SHostRecord untouched(sizeof(SVideoChannel));
    m_xDevice.openResult = false;
    EXPECT_EQ(Open(m_xHost), kFailure);
    EXPECT_STREQ(m_aError, CodeText(Kelvane::EError::CameraError));
    m_xDevice.openResult = true;
    m_xDevice.ints.erase(Kelvane::ECamProperty::PixelX);
    EXPECT_EQ(Open(m_xHost), kFailure);
    EXPECT_STREQ(m_aError, CodeText(Kelvane::EError::CameraInvalidProperty));
    // Each of the two failed opens released the device, and neither wrote the record.
    EXPECT_EQ(m_xDriver.released, 2);
    EXPECT_EQ(m_xHost.bytes, untouched.bytes);
}

TEST_F(OpenVideoChannel_, AnUnboundCameraApiIsAFailureWithItsText)
{
    // Open fails, so the failure reaches the text function, which throws; the device is still
    // handed back.
    m_xDevice.openResult = false;
    EXPECT_EQ(Open(m_xHost, 0, &UnboundText), kFailure);
    EXPECT_STREQ(m_aError, "Library 'libVt.Kelvane.API.2.0.so' cannot be loaded");
    EXPECT_EQ(m_xDriver.released, 1);
}

} // namespace
} // namespace Vt::Cognex
