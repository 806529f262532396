/*
 * Unit tests for the runtime helpers: incident text and reports, the incident queue fed from
 * another thread, block-sized memory, the ring of frame slots, events and the recursive mutex.
 * Each test builds its own objects, so no test depends on another's state.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "CVtBufferLoop.h"
#include "CVtEvent.h"
#include "CVtIncident.h"
#include "CVtIncidentReport.h"
#include "CVtIncidentReporting.h"
#include "CVtMem.h"
#include "CVtMutex.h"

namespace Veltano {
namespace {

CVtIncident Opening(std::string detail, std::string function = "Vt::Camera::CNativeDeviceBase::Open")
{
    return CVtIncident(EVtIncidentType::Error, -104, "Error opening camera", std::move(detail),
                       std::move(function), "C:\\src\\Vt.Camera.NativeDeviceBase", 42);
}

TEST(CVtIncident, TextHasTheDetailLineOnlyWhenThereIsADetail)
{
    // Each later line is indented three dots deeper than the one before, and the function is cut
    // to its last name plus "()".
    EXPECT_EQ(Opening("Camera is already opened").ToString(),
              "[Error] Error opening camera [-104]\n  ... Camera is already opened\n"
              "  ...... Open()\n  ......... [Vt.Camera.NativeDeviceBase, 42]");
    // An empty detail drops its line, and the function and source lines move up one level.
    EXPECT_EQ(Opening("").ToString(), "[Error] Error opening camera [-104]\n  ... Open()\n"
                                      "  ...... [Vt.Camera.NativeDeviceBase, 42]");
    const CVtIncident noColon(EVtIncidentType::Warning, 1, "T", "D", "Open", "a/b/file.cpp", 7);
    // A function without '::' leaves its line empty, and a '/'-separated path is cut to its file
    // name, as the '\'-separated one is above.
    EXPECT_EQ(noColon.ToString(), "[Warning] T [1]\n  ... D\n  ...... \n  ......... [file.cpp, 7]");
}

TEST(CVtIncident, TextsOfTypesAndClearedIncident)
{
    CVtIncident incident;
    EXPECT_EQ(incident.TypeString(), "");
    EXPECT_EQ(incident.Line(), -1);
    // 7 matches no listed type, so its text is Unknown.
    const CVtIncident unknown(EVtIncidentType::ID(7), 0, "", "", "", "", 0);
    EXPECT_EQ(unknown.TypeString(), "Unknown");
}

// Formatting has no fixed buffer: a text far beyond 4000 characters is kept whole.
TEST(CVtIncident, LongTextsAreKeptWhole)
{
    const std::string detail(10000, 'x');
    const std::string text = Opening(detail).ToString();
    // Finding the detail right before the next line shows that nothing was cut.
    EXPECT_NE(text.find(detail + "\n  ...... Open()"), std::string::npos);
}

TEST(CVtIncidentReport, PrintsNewestFirstAndCopies)
{
    CVtIncidentReport report;
    EXPECT_EQ(report.GetLastID(), 0);
    report += Opening("A");
    report += CVtIncident(EVtIncidentType::Warning, 0x1005, "B", "", "X::F", "f", 1);
    // Index 1 is the newer incident, yet it prints first; each incident is followed by a blank
    // line.
    EXPECT_EQ(report.ToString(), report[1].ToString() + "\n\n" + report[0].ToString() + "\n\n");
    EXPECT_EQ(report.GetLastID(), 0x1005);
    CVtIncidentReport copy(report);
    // Adding the report to its copy doubles it: 2 + 2 = 4.
    copy.Add(report);
    EXPECT_EQ(copy.Size(), 4u);
    // An index past the end gives a cleared incident with line -1.
    EXPECT_EQ(report[5].Line(), -1);

    CVtIncidentReporting reporting;
    reporting.Add(report);
    CVtIncident last;
    // Passing true takes the incident out, so the second call finds none, answers 0 and clears
    // last.
    EXPECT_EQ(reporting.GetLastIncident(last, true), 0x1005);
    EXPECT_EQ(reporting.GetLastIncident(last, true), 0);
    EXPECT_EQ(last.Line(), -1);
}

TEST(CVtIncidentReporting, TakesIncidentsFromAnotherThreadWhileItIsRead)
{
    CVtIncidentReporting reporting;
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < 2000; ++i)
            reporting.Add(Opening(std::to_string(i)));
    });
    unsigned taken = 0;
    // The queue is polled while the writer runs and once more after it ends. A total of exactly
    // 2000 shows no incident was lost or taken twice.
    while (writer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        CVtIncidentReport report;
        taken += unsigned(reporting.GetLastIncidentReport(report, true));
    }
    CVtIncidentReport rest;
    taken += unsigned(reporting.GetLastIncidentReport(rest, true));
    EXPECT_EQ(taken, 2000u);
}

TEST(CVtMemBase, StorageFollowsTheCountInBlocks)
{
    CVtMem<int> memory;
    const struct
    {
        unsigned count, capacity;
    } steps[] = {{1, 32}, {33, 64}, {2, 64}, {70, 96}, {1, 32}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.count);
        ASSERT_TRUE(memory.Set(step.count));
        EXPECT_EQ(memory.Capacity(), step.capacity);
    }
    ASSERT_TRUE(memory.Set(3));
    memory[0] = 10, memory[1] = 11, memory[2] = 12;
    EXPECT_TRUE(memory.Del(2, 1)); // the last element: only the count shrinks
    EXPECT_EQ(memory.Count(), 2u);
    // Inserting at 0 moves 10 and 11 up to indices 1 and 2.
    EXPECT_TRUE(memory.Insert(0, 1));
    EXPECT_EQ(memory[1], 10);
    EXPECT_EQ(memory[2], 11);
    // An index beyond the count is refused, and the count stays at 3.
    EXPECT_FALSE(memory.Insert(9, 1));
    EXPECT_EQ(memory.Count(), 3u);
}

TEST(CVtBufferLoop, KeepsTheOldestFramesAndDropsWhenFull)
{
    CVtBufferLoop<char> ring;
    EXPECT_TRUE(ring.IsEmpty());
    // Three slots in all, so the fourth claim finds none free.
    ASSERT_TRUE(ring.Create(3, 4));
    for (char frame = 1; frame <= 4; ++frame) {
        char* slot = ring.FirstFree(true);
        if (frame == 4) {
            EXPECT_EQ(slot, nullptr);
            break;
        }
        ASSERT_NE(slot, nullptr);
        slot[0] = frame;
        EXPECT_EQ(ring.UsedCount(), frame);
    }
    EXPECT_TRUE(ring.IsFull());
    // Frames come back oldest first, and UnlockFirstUsed frees the front slot.
    for (char frame = 1; frame <= 3; ++frame) {
        ASSERT_NE(ring.FirstUsed(), nullptr);
        EXPECT_EQ(ring.FirstUsed()[0], frame);
        ring.UnlockFirstUsed();
    }
    EXPECT_TRUE(ring.IsEmpty());
    // Wrapped around: two more in, one out.
    ring.FirstFree(true)[0] = 5;
    ring.FirstFree(true)[0] = 6;
    // After 5 and 6 are claimed, this frees 5, leaving 6 at the front.
    ring.UnlockFirstUsed();
    EXPECT_EQ(ring.UsedCount(), 1);
    EXPECT_EQ(ring.FirstUsed()[0], 6);
    // A count of 0 destroys the ring, after which no slot can be claimed.
    EXPECT_TRUE(ring.Create(0, 4)); // destroys
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_EQ(ring.FirstFree(true), nullptr);
}

TEST(CVtEvent, WaitForAnyAnswersTheLowestSignalledEvent)
{
    CVtEvent first, second;
    int index = -1;
    // Neither event is set, so a wait of 0 fails.
    EXPECT_FALSE(CVtEvent::WaitForAny(&index, first, second, 0));
    first.Set();
    second.Set();
    EXPECT_TRUE(CVtEvent::WaitForAny(&index, first, second, 0));
    // Both events are set, and the lower index, 0, is reported.
    EXPECT_EQ(index, 0);
    first.Reset();
    std::thread setter([&] { first.Set(); });
    // A timeout of -1 waits until the other thread sets first.
    EXPECT_TRUE(CVtEvent::WaitForAll(first, second, -1));
    setter.join();
    // With these arguments the event starts signalled, and a successful wait resets it.
    CVtEvent automatic(false, true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.IsSignaled());
}

TEST(CVtMutex, IsRecursiveAndTimesOutForOthers)
{
    CVtMutex mutex;
    ASSERT_TRUE(mutex.Lock(-1));
    EXPECT_TRUE(mutex.Lock(0));
    // Another thread's wait of 0 fails while this thread holds the mutex.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.Lock(0); }).get());
    mutex.Unlock();
    // Two locks need two unlocks before another thread can take the mutex.
    mutex.Unlock();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool locked = mutex.Lock(0);
                    if (locked)
                        mutex.Unlock();
                    return locked;
                }).get());
}

} // namespace
} // namespace Veltano
