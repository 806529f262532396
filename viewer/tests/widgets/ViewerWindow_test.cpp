// The live window's keys, labels and closing on the offscreen platform: no display worker runs,
// so no OpenGL is needed. The cameras are emulated ones opened through the camera API.
#include <algorithm>
#include <vector>

#include <QCloseEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "ViewerTestSupport.h"
#include "ViewerWindow.h"
#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::KelvaneView {
namespace {

using namespace Kelvane;

// The control window as the live window sees it: the test chooses its current camera.
struct SHost final : IViewerHost
{
    IDevice* GetDevice() override { return device; }
    void DoScreenshot() override { ++screenshots; }
    void CloseHost() override { ++closes; }

    IDevice* device = nullptr;
    int screenshots = 0;
    int closes = 0;
};

// Two emulated Q40 cameras, open, at exposure 0.02 s and focus 100.
class ViewerWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IDriver* driver = CreateDriver();
        ASSERT_TRUE(driver->InitDriver());
        unsigned count = 0;
        ASSERT_TRUE(driver->DiscoverDevices(&count));
        ASSERT_EQ(count, 2u);
        for (int i = 0; i < 2; ++i) {
            m_apCameras[i] = driver->GetDevice(i);
            ASSERT_NE(m_apCameras[i], nullptr);
            ASSERT_TRUE(m_apCameras[i]->Open());
            ASSERT_TRUE(m_apCameras[i]->SetProperty(ECamProperty::Exposure, 0.02));
            ASSERT_TRUE(m_apCameras[i]->SetProperty(ECamProperty::Focus, 100));
        }
    }
    void TearDown() override { ReleaseDriver(); }

    static double Exposure(IDevice* camera)
    {
        double seconds = 0;
        EXPECT_TRUE(camera->GetProperty(ECamProperty::Exposure, &seconds));
        return seconds;
    }
    static int Focus(IDevice* camera)
    {
        int position = 0;
        EXPECT_TRUE(camera->GetProperty(ECamProperty::Focus, &position));
        return position;
    }

    Testing::CViewerTestEnvironment m_xEnvironment{"Q40:4000123,Q40:4000124"};
    IDevice* m_apCameras[2] = {};
};

TEST_F(ViewerWindowTest, ArrowKeysActOnTheControlWindowsCurrentCamera)
{
    IDevice* const first = m_apCameras[0];
    IDevice* const second = m_apCameras[1];
    double step = 0;
    ASSERT_TRUE(second->GetProperty(ECamProperty::ExposureStep, &step));
    SHost host;
    host.device = first;
    ViewerWindow window(0, 0, host, first);
    host.device = second; // a camera switch after the window was made

    struct SCase
    {
        const char* name;
        Qt::Key key;
        double exposure;
        int focus;
    };
    const SCase cases[] = {{"left", Qt::Key_Left, -0.001, 0},
                           {"right", Qt::Key_Right, 0.001, 0},
                           {"up", Qt::Key_Up, 0, -10},
                           {"down", Qt::Key_Down, 0, 10}};
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        const double exposure = Exposure(second);
        const int focus = Focus(second);
        QTest::keyClick(&window, test.key);
        EXPECT_NEAR(Exposure(second), exposure + test.exposure, step + 1e-9);
        EXPECT_EQ(Focus(second), focus + test.focus);
        EXPECT_NEAR(Exposure(first), 0.02, step + 1e-9);
        EXPECT_EQ(Focus(first), 100);
    }

    QTest::keyClick(&window, Qt::Key_F12);
    EXPECT_EQ(host.screenshots, 1);

    host.device = nullptr; // no camera open: the keys do nothing
    QTest::keyClick(&window, Qt::Key_Left);
    QTest::keyClick(&window, Qt::Key_Up);
    EXPECT_EQ(Focus(second), 100);
}

TEST_F(ViewerWindowTest, RateLabelsAndClosing)
{
    SHost host;
    host.device = m_apCameras[0];
    ViewerWindow window(0, 0, host, m_apCameras[0]);
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 4);
    window.SetFPS(12.34, 0.0, 45.66, 7.0);
    EXPECT_EQ(labels[0]->text(), "FPS Cam: 12.3");
    EXPECT_EQ(labels[1]->text(), "FPS Recv: 0.0");
    EXPECT_EQ(labels[2]->text(), "FPS Head: 45.7");
    EXPECT_EQ(labels[3]->text(), "FPS Call: 7.0");

    // Each label is as wide as its text: 100 pixels at least, more for long numbers.
    window.SetFPS(2257.46, 123456.78, 45.66, 99999.94);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const QLabel* label : labels) {
        SCOPED_TRACE(label->text().toStdString());
        const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
        const bool fits = Testing::CViewerTestEnvironment::WaitFor(
            [&] { return label->width() >= std::max(textWidth, 100); });
        EXPECT_TRUE(fits) << label->width() << " pixels for " << textWidth;
    }
    window.EnableFPSDisplay(false, true, true, false);
    EXPECT_FALSE(labels[0]->isEnabled());
    EXPECT_TRUE(labels[0]->isHidden());
    EXPECT_TRUE(labels[1]->isEnabled());
    EXPECT_FALSE(labels[1]->isHidden());
    EXPECT_TRUE(labels[3]->isHidden());

    // A narrow window shows the labels that fit and hides the others: none is drawn over
    // another or past the window's edge.
    window.EnableFPSDisplay(true, true, true, true);
    window.resize(180, 300);
    ASSERT_TRUE(Testing::CViewerTestEnvironment::WaitFor([&] { return window.width() == 180; }));
    QCoreApplication::processEvents();
    std::vector<QRect> shown;
    for (const QLabel* label : labels)
        if (label->isVisible())
            shown.push_back(label->geometry());
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(shown.size(), labels.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_LE(shown[i].right(), window.width());
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i].intersects(shown[j])) << i << " and " << j;
    }
    window.resize(800, 450);
    ASSERT_TRUE(Testing::CViewerTestEnvironment::WaitFor([&] {
        return std::all_of(labels.begin(), labels.end(),
                           [](const QLabel* label) { return label->isVisible(); });
    }));

    // Closing the live window closes the control window instead, which ends the viewer.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(host.closes, 1);
}

} // namespace
} // namespace Vt::KelvaneView
