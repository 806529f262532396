/*
 * Sends console text, under one mutex, to the sink a test installed, or else to standard output
 * with a flush.
 */
#include "ViewerConsole.h"

#include <cstdio>
#include <mutex>

namespace Vt::KelvaneView::Console {

namespace {

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

Sink& CurrentSink()
{
    static Sink sink;
    return sink;
}

} // namespace

void Write(std::string_view text)
{
    const std::lock_guard lock(Lock());
    // The sink runs while the lock is held, so it must not call Write or SetSink itself.
    if (CurrentSink()) {
        CurrentSink()(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void SetSink(Sink sink)
{
    const std::lock_guard lock(Lock());
    CurrentSink() = std::move(sink);
}

} // namespace Vt::KelvaneView::Console
