#pragma once

#include <mutex>

namespace Veltano {

// A recursive mutex: the thread that holds it may lock it again and unlocks it as often.
class CVtMutex
{
public:
    CVtMutex() = default;
    CVtMutex(const CVtMutex&) = delete;
    CVtMutex& operator=(const CVtMutex&) = delete;

    bool IsValid() const { return true; }
    // Waits up to timeoutMs (-1: without limit); false only when the wait timed out.
    bool Lock(int timeoutMs = -1);
    void Unlock() { m_xMutex.unlock(); }
    std::recursive_timed_mutex& GetHandle() { return m_xMutex; }
    const std::recursive_timed_mutex& GetHandle() const { return m_xMutex; }

private:
    std::recursive_timed_mutex m_xMutex;
};

} // namespace Veltano
