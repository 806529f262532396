/*
 * Gives each widget test its own throw-away home, configuration and data folders, and picks the
 * emulated cameras through environment variables. It also catches message boxes and console output
 * so tests can read them. Both sinks and the reading methods share one mutex. The object installs
 * the sinks when it is built and removes them when it is destroyed. The free functions read what
 * an advanced window shows, by finding its child widgets through their object names.
 */
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTabWidget>

#include "CGuitility.h"
#include "CKelvaneTrackBar.h"
#include "ViewerConsole.h"

namespace Vt::KelvaneView::Testing {

// A private home, configuration and data folder and the emulated cameras for one test; boxes
// and console lines are recorded instead of shown.
class CViewerTestEnvironment
{
public:
    explicit CViewerTestEnvironment(const char* cameras = "Q40:4000123")
    {
        // The process id and a counter that goes up for each new environment keep the folders
        // apart, both between test processes and between environments in one process.
        m_xHome = std::filesystem::temp_directory_path() /
                  ("vt_viewer_test_" + std::to_string(::getpid()) + "_" +
                   std::to_string(s_iCounter++));
        // Removes anything a previous run with the same process id and counter left behind, before
        // the empty folders are made.
        std::filesystem::remove_all(m_xHome);
        std::filesystem::create_directories(m_xHome / "config");
        std::filesystem::create_directories(m_xHome / "data");
        ::setenv("HOME", m_xHome.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_xHome / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_xHome / "data").c_str(), 1);
        ::setenv("VT_EMULATED_CAMERAS", cameras, 1);
        // Each box is recorded, and its return value answers the question; m_bAnswer is read under
        // the same lock AnswerQuestions takes.
        CGuitility::SetMessageSink([this](const CGuitility::SMessage& message) {
            const std::lock_guard lock(m_xLock);
            m_vMessages.push_back(message);
            return m_bAnswer;
        });
        // Console text is appended as it comes, with no separators added, so the test sees exactly
        // what was written.
        Console::SetSink([this](std::string_view text) {
            const std::lock_guard lock(m_xLock);
            m_sConsole.append(text);
        });
    }
    ~CViewerTestEnvironment()
    {
        // The sinks are cleared before the members are destroyed, so a late message cannot reach a
        // dead object. Errors from removing the folder are ignored, so the destructor does not
        // throw.
        CGuitility::SetMessageSink({});
        Console::SetSink({});
        std::error_code ignored;
        std::filesystem::remove_all(m_xHome, ignored);
    }
    CViewerTestEnvironment(const CViewerTestEnvironment&) = delete;
    CViewerTestEnvironment& operator=(const CViewerTestEnvironment&) = delete;

    const std::filesystem::path& Home() const { return m_xHome; }

    // The answer to Yes/No questions (default Yes).
    void AnswerQuestions(bool yes)
    {
        const std::lock_guard lock(m_xLock);
        m_bAnswer = yes;
    }
    std::vector<CGuitility::SMessage> Messages() const
    {
        const std::lock_guard lock(m_xLock);
        return m_vMessages;
    }
    void ClearMessages()
    {
        const std::lock_guard lock(m_xLock);
        m_vMessages.clear();
    }
    std::string Console() const
    {
        const std::lock_guard lock(m_xLock);
        return m_sConsole;
    }
    void ClearConsole()
    {
        const std::lock_guard lock(m_xLock);
        m_sConsole.clear();
    }

    // Processes events until condition holds; false after the time-out.
    static bool WaitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        // The condition is checked before the deadline, so a condition that already holds returns
        // true even with a time-out of 0.
        QDeadlineTimer deadline(timeout.count());
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            // Each round processes events for at most 10 ms, then checks again.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

private:
    // Shared by every environment in the process and only counts up; it is used to make folder
    // names.
    static inline int s_iCounter = 0;
    std::filesystem::path m_xHome;
    mutable std::mutex m_xLock;
    std::vector<CGuitility::SMessage> m_vMessages;
    std::string m_sConsole;
    bool m_bAnswer = true;
};

// The titles of an advanced window's pages, in their order.
inline QStringList AdvancedPages(const QWidget& window)
{
    QStringList titles;
    // A window without the tab control named "tabControlVt" gives an empty list.
    if (const auto* tabs = window.findChild<QTabWidget*>("tabControlVt"))
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->tabText(i);
    return titles;
}

// What an advanced window shows of the settings the camera API cannot read back: "shutter 1,
// pattern 0, sigma 10 V = 0.01, 500 V = 0.5, OIS -1 0 0, high speed 0" (the track bars' positions
// with their labels, the stabiliser mode's row and the position).
inline std::string HeldShown(QWidget& window)
{
    // Every child is found by its object name and used without a null check, so the window must
    // have all of them.
    const auto ticked = [&](const char* name) {
        return std::string(window.findChild<QCheckBox*>(name)->isChecked() ? "1" : "0");
    };
    // Looks for a label first and falls back to a line edit with the same name. This is needed
    // because the sigma values are labels and the OIS positions are line edits.
    const auto text = [&](const char* name) -> std::string {
        if (auto* label = window.findChild<QLabel*>(name))
            return label->text().toStdString();
        return window.findChild<QLineEdit*>(name)->text().toStdString();
    };
    const auto position = [&](const char* name) {
        return std::to_string(window.findChild<CKelvaneTrackBar*>(name)->value());
    };
    return "shutter " + ticked("checkBoxShutterOpen") + ", pattern " +
           ticked("checkBoxTestPattern") + ", sigma " +
           position("trackBarSigmaR") + " " + text("labelSigmaR") + ", " +
           position("trackBarSigmaS") + " " + text("labelSigmaS") + ", OIS " +
           std::to_string(window.findChild<QComboBox*>("comboBoxOISMode")->currentIndex()) + " " +
           text("textBoxOISX") + " " + text("textBoxOISY") + ", high speed " +
           ticked("checkBoxHighSpeedMode");
}

} // namespace Vt::KelvaneView::Testing
