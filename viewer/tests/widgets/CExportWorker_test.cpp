/*
 * Tests the asynchronous screenshot export of CExportWorker. Start takes a job (capture folder
 * plus PNG settings with a file prefix) and a callback that supplies the image. The worker reports
 * completion through the Finished signal, and the test environment collects message boxes and
 * console output. Written files are named from the prefix and a five-digit number, for example
 * VtImg_00001.png.
 */
#include "CExportWorker.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "ViewerTestSupport.h"

using Vt::CVtImage;
using Vt::EDataType;
using Vt::EPixelType;
using namespace Vt::KelvaneView;

namespace fs = std::filesystem;

namespace {

// Builds a 2x2 luminance image of unsigned bytes. EXPECT rather than ASSERT is used because gtest
// ASSERT macros only work in functions returning void.
std::unique_ptr<CVtImage> GreyPicture()
{
    const unsigned char grey[] = {10, 20, 30, 40};
    auto image = std::make_unique<CVtImage>();
    EXPECT_TRUE(image->Create(2, 2, EPixelType::Luminance, EDataType::UByte, grey));
    return image;
}

struct CExportWorkerTest : ::testing::Test
{
    // The capture folder must exist before any export, because the tests expect files to appear
    // directly in it.
    CExportWorkerTest() { fs::create_directories(Captures()); }
    fs::path Captures() const { return env.Home() / "captures"; }
    SExportJob Job(const std::string& prefix = "VtImg_") const
    {
        // The folder keeps a trailing "/", and the expected error text in the failure test repeats
        // it through Job().folder.
        return SExportJob{Captures().string() + "/", SExportSettings{EExportFileType::Png, prefix}};
    }
    // directory_iterator order is unspecified, so comparisons against this list only use zero or
    // one expected names.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(Captures()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    Testing::CViewerTestEnvironment env;
};

TEST_F(CExportWorkerTest, TwoQuickStartsWriteOneFileAndFinishOnce)
{
    CExportWorker worker;
    int finished = 0;
    QObject::connect(&worker, &CExportWorker::Finished, [&] {
        EXPECT_FALSE(worker.IsRunning());
        ++finished;
    });
    int screenshots = 0;
    const auto takeScreenshot = [&screenshots] {
        ++screenshots;
        return GreyPicture();
    };
    ASSERT_TRUE(worker.Start(Job(), takeScreenshot));
    // A second Start is refused while the first export is still running, and the screenshot
    // callback is not run for it.
    EXPECT_FALSE(worker.Start(Job(), takeScreenshot)); // until its completion has run
    EXPECT_TRUE(worker.IsRunning());
    ASSERT_TRUE(env.WaitFor([&] { return finished == 1; }));
    EXPECT_EQ(screenshots, 1);
    EXPECT_EQ(Files(), std::vector<std::string>{"VtImg_00001.png"});
    EXPECT_TRUE(env.Messages().empty());

    // The next one may start and numbers afresh.
    ASSERT_TRUE(worker.Start(Job(), takeScreenshot));
    ASSERT_TRUE(env.WaitFor([&] { return finished == 2; }));
    EXPECT_TRUE(fs::exists(Captures() / "VtImg_00002.png"));
}

TEST_F(CExportWorkerTest, AWriteFailureOpensTheErrorBoxAndATimeoutNone)
{
    CExportWorker worker;
    bool finished = false;
    QObject::connect(&worker, &CExportWorker::Finished, [&] { finished = true; });

    // An empty image from the callback counts as a timeout: it is logged to the console and no
    // message box opens.
    ASSERT_TRUE(worker.Start(Job(), [] { return std::unique_ptr<CVtImage>(); }));
    ASSERT_TRUE(env.WaitFor([&] { return finished; }));
    EXPECT_TRUE(env.Messages().empty());
    EXPECT_NE(env.Console().find("Error getting Screenshot Image: timeout\n"), std::string::npos);

    finished = false;
    // A prefix containing "/" is rejected with an error box, and no file is written.
    ASSERT_TRUE(worker.Start(Job("missing/VtImg_"), GreyPicture));
    ASSERT_TRUE(env.WaitFor([&] { return finished && !env.Messages().empty(); }));
    const std::vector<CGuitility::SMessage> messages = env.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.toStdString(),
              "Unable to save screenshot at " + Job().folder +
                  "\nThe file prefix must not contain \"/\": images are saved in the capture "
                  "folder.");
    EXPECT_EQ(messages[0].caption, QString());
    EXPECT_EQ(messages[0].icon, CGuitility::EIcon::Error);
    EXPECT_TRUE(Files().empty());
}

TEST_F(CExportWorkerTest, DestroyingItWaitsForTheRunningExport)
{
    bool finished = false;
    {
        CExportWorker worker;
        QObject::connect(&worker, &CExportWorker::Finished, [&] { finished = true; });
        // Leaving this scope destroys the worker, which must block until the file exists.
        ASSERT_TRUE(worker.Start(Job(), GreyPicture));
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"VtImg_00001.png"});
    // Any queued completion would be delivered here, so finished staying false shows it was
    // dropped.
    QCoreApplication::processEvents(); // the dropped completion must not run
    EXPECT_FALSE(finished);
}

} // namespace
