#include "CFirmwareUpdateDialog.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QDeadlineTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "ProgressWindow.h"
#include "ViewerTestSupport.h"
#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::KelvaneView {
namespace {

using Bytes = std::vector<uint8_t>;
using Testing::CViewerTestEnvironment;

TEST(ProgressWindow, Contents)
{
    ProgressWindow window;
    EXPECT_EQ(window.windowTitle(), "Firmware Update");
    EXPECT_EQ(window.windowType(), Qt::Tool);
    QStringList labels;
    for (const QLabel* label : window.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_EQ(labels, (QStringList{"Progress:",
                                   "Update in Progress. This can take up to 2 minutes. Please do "
                                   "not disconnect the\ncamera or close the programm during this "
                                   "process."}));
    window.show();
    EXPECT_EQ(window.minimumSize(), window.maximumSize()); // fixed size

    EXPECT_EQ(window.iProgressValue(), 0);
    struct SCase
    {
        int value;
        int expected;
    };
    for (const SCase c : {SCase{55, 55}, SCase{101, 55}, SCase{-1, 55}, SCase{100, 100},
                          SCase{0, 0}, SCase{1000, 0}}) {
        window.setIProgressValue(c.value);
        EXPECT_EQ(window.iProgressValue(), c.expected) << c.value;
    }
}

// Every close request (the close button, Escape) is refused until the worker allows one, which
// allows exactly one.
TEST(ProgressWindow, ClosesOnlyWhenAllowed)
{
    ProgressWindow window;
    SProgressWindowEvents& events = *window.Events();
    EXPECT_FALSE(events.xVisibleEvent.TryWait());
    window.show();
    EXPECT_TRUE(events.xVisibleEvent.TryWait());
    EXPECT_TRUE(events.xVisibleEvent.TryWait()); // manual reset: stays set

    const std::function<void()> requests[] = {
        [&window] { QTest::keyClick(&window, Qt::Key_Escape); }, [&window] { window.close(); }};
    for (const auto& request : requests) {
        request();
        EXPECT_TRUE(window.isVisible());
        events.xEnableClosingEvent.Set();
        request();
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(events.xVisibleEvent.TryWait());       // reset by the close
        EXPECT_FALSE(events.xEnableClosingEvent.TryWait()); // consumed by the close

        window.show(); // shown again: busy until allowed again
        EXPECT_TRUE(events.xVisibleEvent.TryWait());
        request();
        EXPECT_TRUE(window.isVisible());
    }
}

// The emulated Q40 (firmware 1.2.3.4) opened through the camera API, a firmware folder of its
// own and a parent for the progress window.
class CFirmwareUpdateDialogTest : public ::testing::Test
{
protected:
    static constexpr size_t kImage = 0x80000;
    static constexpr size_t kInfo = 0x5F000;

    struct SBox
    {
        std::string caption;
        std::string text;
        CGuitility::EIcon icon;
        bool question;
        int progress;    // the progress bar when the box arrived
        bool windowOpen; // the window was still shown after the user's action on the question
    };
    struct SRun
    {
        std::vector<SBox> boxes;
        ProgressWindow* window = nullptr;
        int closes = 0; // the window closed this often
        bool timedOut = false;
    };

    void SetUp() override
    {
        ::unsetenv("VT_SUPPORT_CONTACT");
        ::setenv("VT_COMMON_FILES_DIR", (m_xEnvironment.Home() / "common").c_str(), 1);
        std::filesystem::create_directories(m_sFirmwares);

        m_pDriver = Kelvane::CreateDriver();
        ASSERT_NE(m_pDriver, nullptr);
        ASSERT_TRUE(m_pDriver->InitDriver());
        unsigned count = 0;
        ASSERT_TRUE(m_pDriver->DiscoverDevices(&count));
        ASSERT_EQ(count, 1u);
        m_pDevice = m_pDriver->GetDevice(0);
        ASSERT_NE(m_pDevice, nullptr);
        ASSERT_TRUE(m_pDevice->Open());
    }
    void TearDown() override
    {
        if (m_pDevice != nullptr) {
            m_pDevice->Close();
            m_pDriver->ReleaseDevice(m_pDevice);
        }
        Kelvane::ReleaseDriver();
        ::unsetenv("VT_COMMON_FILES_DIR");
    }

    static void PutLe(Bytes& bytes, size_t at, uint64_t value, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // An unencrypted firmware image of version (a.b.c.d as ((a·1000 + b)·1000 + c)·1000 + d).
    static Bytes FirmwareImage(uint64_t version)
    {
        Bytes image(kImage, 0xFF);
        for (size_t i = 0; i < kInfo; ++i)
            image[i] = static_cast<uint8_t>(i * 7);
        std::fill_n(image.begin() + kInfo, 320, uint8_t{0});
        PutLe(image, kInfo, 1, 8);
        PutLe(image, kInfo + 268, kInfo, 4);
        PutLe(image, kInfo + 272, version, 8);
        PutLe(image, kInfo + 280, 0x7DF00, 4);
        PutLe(image, kInfo + 296, 0x60000, 4);
        PutLe(image, kImage - 256, kInfo, 4);
        return image;
    }
    void PutFirmwareFile(const std::string& name, const Bytes& bytes)
    {
        std::ofstream(m_sFirmwares / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // What the user does while the question is open; gives the answer.
    using QuestionHook = std::function<bool(ProgressWindow*)>;
    static bool TryToCloseThenAnswerYes(ProgressWindow* window)
    {
        if (window != nullptr) {
            window->close();
            QTest::keyClick(window, Qt::Key_Escape);
        }
        return true;
    }

    // Runs the dialog to its end: onQuestion answers the question, and the window is closed once
    // the box that ends a run arrived.
    SRun Run(const QuestionHook& onQuestion = TryToCloseThenAnswerYes)
    {
        SRun run;
        bool ended = false;
        CGuitility::SetMessageSink([&](const CGuitility::SMessage& message) {
            run.window = m_xParent.findChild<ProgressWindow*>();
            SBox box{message.caption.toStdString(),
                     message.text.toStdString(),
                     message.icon,
                     message.question,
                     run.window ? run.window->iProgressValue() : -1,
                     false};
            bool answer = true;
            if (message.question) {
                const QPointer<ProgressWindow> window = run.window;
                answer = onQuestion(window);
                box.windowOpen = window && window->isVisible();
            }
            run.boxes.push_back(box);
            ended = !box.question && box.caption != "Warning";
            return answer;
        });
        QMetaObject::Connection finished;
        QTimer closer;
        const QDeadlineTimer deadline(120'000);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            ProgressWindow* window = m_xParent.findChild<ProgressWindow*>();
            if (window == nullptr || !window->isVisible())
                return;
            if (!finished)
                finished = QObject::connect(window, &QDialog::finished, [&] { ++run.closes; });
            if (deadline.hasExpired() && !run.timedOut) {
                run.timedOut = true; // lets the window close so that the test ends
                window->Events()->xEnableClosingEvent.Set();
            }
            if (ended || run.timedOut)
                window->close(); // refused until the worker has ended
        });
        closer.start(10);
        m_xDialog.Run(&m_xParent, m_pDevice);
        QObject::disconnect(finished);
        CGuitility::SetMessageSink([](const CGuitility::SMessage& message) {
            ADD_FAILURE() << "box after the run: " << message.text.toStdString();
            return false;
        });
        return run;
    }

    CViewerTestEnvironment m_xEnvironment{"Q40:4000123"};
    const std::filesystem::path m_sFirmwares =
        m_xEnvironment.Home() / "common" / "Veltano Shared" / "Bin" / "Firmwares";
    Kelvane::IDriver* m_pDriver = nullptr;
    Kelvane::IDevice* m_pDevice = nullptr;
    QWidget m_xParent;
    CFirmwareUpdateDialog m_xDialog;
};

const std::string kQuestion =
    "Do you want to update the camera firmware? This will take about 2 minutes.";
const std::string kWarning =
    "Warning: Interrupting the update may break your camera. Please do not "
    "disconnect the camera and do not close the program during the entire "
    "process.";

// Run one writes the newer file; run two, in the same window, finds the camera up to date.
TEST_F(CFirmwareUpdateDialogTest, UpdatesThenFindsTheCameraUpToDate)
{
    PutFirmwareFile("FWIMAGE_1.2.4.0.q40", FirmwareImage(1002004000));

    const SRun first = Run();
    ASSERT_FALSE(first.timedOut);
    ASSERT_EQ(first.boxes.size(), 3u);
    EXPECT_TRUE(first.boxes[0].question);
    EXPECT_EQ(first.boxes[0].caption, "Firmware update");
    EXPECT_EQ(first.boxes[0].text, kQuestion);
    EXPECT_EQ(first.boxes[0].icon, CGuitility::EIcon::Information);
    EXPECT_EQ(first.boxes[0].progress, -1); // asked before the progress window exists
    EXPECT_FALSE(first.boxes[0].windowOpen);
    EXPECT_EQ(first.boxes[1].caption, "Warning");
    EXPECT_EQ(first.boxes[1].text, kWarning);
    EXPECT_EQ(first.boxes[1].icon, CGuitility::EIcon::Warning);
    EXPECT_FALSE(first.boxes[1].question);
    EXPECT_EQ(first.boxes[2].caption, "Update done");
    EXPECT_EQ(first.boxes[2].text, "This camera is now up to date. Please close this program and "
                                   "reconnect the camera.");
    EXPECT_EQ(first.boxes[2].icon, CGuitility::EIcon::Information);
    EXPECT_EQ(first.boxes[2].progress, 100);
    EXPECT_EQ(first.closes, 1);
    ASSERT_NE(first.window, nullptr);
    EXPECT_FALSE(first.window->isVisible());

    const SRun second = Run();
    ASSERT_FALSE(second.timedOut);
    EXPECT_EQ(second.window, first.window);
    ASSERT_EQ(second.boxes.size(), 3u);
    EXPECT_EQ(second.boxes[0].text, kQuestion);
    EXPECT_FALSE(second.boxes[0].windowOpen); // asked before the window is shown again
    EXPECT_EQ(second.boxes[1].caption, "Warning");
    EXPECT_EQ(second.boxes[2].caption, "No Update");
    EXPECT_EQ(second.boxes[2].text, "This camera is already up to date.");
    EXPECT_EQ(second.boxes[2].icon, CGuitility::EIcon::Information);
    EXPECT_EQ(second.boxes[2].progress, 10);
    EXPECT_EQ(second.closes, 1);
    EXPECT_EQ(second.window->iProgressValue(), 100);
}

TEST_F(CFirmwareUpdateDialogTest, CorruptFileFails)
{
    const Bytes image = FirmwareImage(9000000000);
    PutFirmwareFile("FWIMAGE_9.0.0.0.q40", Bytes(image.begin(), image.end() - 256));
    // Reads the camera refuses before the update leave their codes: they are no cause of the
    // failure.
    long long frames = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(m_pDevice->GetProperty(Kelvane::ECamProperty::FrameCount, &frames));

    const SRun run = Run();
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.boxes.size(), 3u);
    EXPECT_FALSE(run.boxes[0].windowOpen);
    EXPECT_EQ(run.boxes[1].caption, "Warning");
    EXPECT_EQ(run.boxes[2].caption, "Update failed");
    // The camera API's error text names the cause: the file is too short for an image.
    EXPECT_EQ(run.boxes[2].text, "Camera update failed. Please try again or contact: "
                                 "support@veltano.de\n\nIncorrect file length.");
    EXPECT_EQ(run.boxes[2].icon, CGuitility::EIcon::Error);
    EXPECT_EQ(run.boxes[2].progress, 100);
    EXPECT_EQ(run.closes, 1);
}

// No to the question: no progress window opens. A destroyed window is replaced by the next run.
TEST_F(CFirmwareUpdateDialogTest, AnswerNoOpensNoWindowAndADestroyedWindowIsReplaced)
{
    const SRun no = Run([](ProgressWindow*) { return false; });
    ASSERT_EQ(no.boxes.size(), 1u);
    EXPECT_TRUE(no.boxes[0].question);
    EXPECT_EQ(no.closes, 0);
    const ProgressWindow* made = m_xParent.findChild<ProgressWindow*>();
    EXPECT_TRUE(made == nullptr || !made->isVisible());

    const SRun first = Run(); // no firmware file: the camera is up to date
    ASSERT_FALSE(first.timedOut);
    ASSERT_NE(first.window, nullptr);
    const QPointer<ProgressWindow> destroyed = first.window;
    delete first.window;
    EXPECT_TRUE(destroyed.isNull());

    const SRun second = Run();
    ASSERT_FALSE(second.timedOut);
    ASSERT_NE(m_xParent.findChild<ProgressWindow*>(), nullptr);
    ASSERT_EQ(second.boxes.size(), 3u);
    EXPECT_EQ(second.boxes[2].text, "This camera is already up to date.");
    EXPECT_EQ(second.closes, 1);
}

} // namespace
} // namespace Vt::KelvaneView
