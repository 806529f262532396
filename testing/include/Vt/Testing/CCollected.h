#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace Vt::Testing {

// Items one thread adds (a camera callback, say) and another waits for.
template <class T> class CCollected
{
public:
    void Add(T item)
    {
        {
            const std::lock_guard lock(m_xLock);
            m_vItems.push_back(std::move(item));
        }
        m_xChanged.notify_all();
    }
    // True once count items are there; false after timeout.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_xLock);
        return m_xChanged.wait_for(lock, timeout, [&] { return m_vItems.size() >= count; });
    }
    // The first item that satisfies wanted; none after timeout.
    std::optional<T> WaitFor(const std::function<bool(const T&)>& wanted,
                             std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_xLock);
        const auto found = [&] { return std::find_if(m_vItems.begin(), m_vItems.end(), wanted); };
        if (!m_xChanged.wait_for(lock, timeout, [&] { return found() != m_vItems.end(); }))
            return std::nullopt;
        return *found();
    }
    std::vector<T> Items()
    {
        const std::lock_guard lock(m_xLock);
        return m_vItems;
    }

private:
    std::mutex m_xLock;
    std::condition_variable m_xChanged;
    std::vector<T> m_vItems; // guarded by m_xLock
};

} // namespace Vt::Testing
