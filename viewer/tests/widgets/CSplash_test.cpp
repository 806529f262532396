// The loading screen: its texts and the hold of each task text before the next one shows.
#include <thread>

#include <QElapsedTimer>
#include <QLabel>
#include <gtest/gtest.h>

#include "CSplash.h"
#include "ViewerTestSupport.h"

using namespace Vt::KelvaneView;
using Vt::KelvaneView::Testing::CViewerTestEnvironment;

namespace {

TEST(CSplash, ShowsEachTaskTextForItsHoldInTheOrderGiven)
{
    CSplash::BeginSplash();
    CSplash* splash = CSplash::Instance();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->windowTitle(), "KelvaneView Loading Screen");
    EXPECT_EQ(splash->size(), QSize(600, 400));
    const QLabel* version = splash->findChild<QLabel*>("labelVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "4.1.20.0");
    CSplash::BeginSplash(); // shown already: the same splash
    EXPECT_EQ(CSplash::Instance(), splash);

    // The first text shows at once; the caller never waits for a hold.
    QElapsedTimer clock;
    clock.start();
    CSplash::Message("Init camera driver ...");
    CSplash::Message("initialize device ...");
    std::thread other([] { CSplash::Message("prepare startup ..."); });
    other.join();
    EXPECT_EQ(splash->TaskText(), "Init camera driver ...");

    ASSERT_TRUE(CViewerTestEnvironment::WaitFor(
        [&] { return splash->TaskText() == "initialize device ..."; }));
    EXPECT_GE(clock.elapsed(), CSplash::kMessageHoldMs - 1);
    ASSERT_TRUE(CViewerTestEnvironment::WaitFor(
        [&] { return splash->TaskText() == "prepare startup ..."; }));
    EXPECT_GE(clock.elapsed(), 2 * CSplash::kMessageHoldMs - 1);

    // Ending drops what is still queued; later texts go nowhere.
    CSplash::Message("never shown");
    CSplash::EndSplash();
    EXPECT_EQ(CSplash::Instance(), nullptr);
    CSplash::Message("after the end");
    CSplash::EndSplash();
    EXPECT_EQ(CSplash::Instance(), nullptr);
}

} // namespace
