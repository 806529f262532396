/*
 * Runs a body on a pthread and exposes the thread's end as a thread-kind SWaitable. _Run stores
 * the exit code, marks the handle signalled and wakes its waiters. Start first closes any earlier
 * thread, then builds the new handle before pthread_create so the new thread can copy it. Close
 * joins the thread, or detaches it when called from that thread, and drops the handle. Current
 * answers from a thread-local pointer that _Run sets.
 */
#include "CVtThread.h"

#include <algorithm>
#include <exception>
#include <limits.h>
#include <sched.h>
#include <unistd.h>

#include "CLogWriter.h"
#include "SWaitable.h"
#include "Vt/Interop/Runtime30/CIException.h"

namespace Vt {

using Kelvane::LogMessage;

namespace {

// Only _Run sets this, so it stays null on threads started elsewhere.
thread_local const CVtThread* t_pxCurrent = nullptr;

} // namespace

CVtThread::CVtThread() = default;

CVtThread::~CVtThread()
{
    Close();
}

bool CVtThread::Start(const std::string& name, std::function<unsigned()> body, size_t stackBytes)
{
    Close();
    // Linux thread names hold at most 15 characters plus the terminating zero, so a 20-character
    // name keeps its first 15.
    m_name = name.substr(0, 15);
    m_body = std::move(body);
    m_hHandle = std::make_shared<SWaitable>(SWaitable::EKind::Thread);

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        m_hHandle.reset();
        return false;
    }
    if (stackBytes > 0) {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // With 4096-byte pages, a request of 10000 bytes rounds up to 12288. Any result below
        // PTHREAD_STACK_MIN is raised to that minimum.
        const size_t bytes =
            std::max<size_t>((stackBytes + page - 1) / page * page, PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attributes, bytes);
    }
    // The new thread reads m_name, m_body and m_hHandle through this pointer. The destructor's
    // Close joins the thread before those fields go away.
    const int result = pthread_create(&m_thread, &attributes, &CVtThread::_Run, this);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        m_hHandle.reset();
        return false;
    }
    // This is set only after a successful create, so Close never joins a thread that does not
    // exist.
    m_bJoinable = true;
    return true;
}

bool CVtThread::SetPriority(EPriority::ID priority)
{
    if (!m_bJoinable)
        return false;
    // Above normal means round-robin real-time scheduling at the bottom of its range, which
    // keeps the kernel's interrupt threads above ours.
    sched_param parameter{};
    int policy = SCHED_OTHER;
    if (priority != EPriority::Normal) {
        policy = SCHED_RR;
        // Highest gets the SCHED_RR minimum and TimeCritical one step above it. Normal returns to
        // SCHED_OTHER with priority 0.
        parameter.sched_priority =
            sched_get_priority_min(SCHED_RR) + (priority == EPriority::TimeCritical ? 1 : 0);
    }
    return pthread_setschedparam(m_thread, policy, &parameter) == 0;
}

bool CVtThread::GetExitCode(unsigned* code) const
{
    if (m_hHandle == nullptr)
        return false;
    const std::lock_guard lock(m_hHandle->lock);
    // Only _Run sets signalled, after the body has returned. A running thread therefore answers
    // false and leaves *code untouched.
    if (!m_hHandle->signalled)
        return false;
    *code = m_hHandle->exitCode;
    return true;
}

void CVtThread::Close()
{
    if (m_bJoinable) {
        // A thread that closes its own object cannot wait for itself.
        if (pthread_equal(m_thread, pthread_self()))
            pthread_detach(m_thread);
        else
            pthread_join(m_thread, nullptr);
        m_bJoinable = false;
    }
    m_hHandle.reset();
}

const CVtThread* CVtThread::Current()
{
    return t_pxCurrent;
}

void* CVtThread::_Run(void* self)
{
    auto& thread = *static_cast<CVtThread*>(self);
    t_pxCurrent = &thread;
    const std::shared_ptr<SWaitable> end = thread.m_hHandle; // outlives a Close from the body
    pthread_setname_np(pthread_self(), thread.m_name.c_str());
    // The code stays kExceptionExitCode when the body throws.
    unsigned code = kExceptionExitCode;
    try {
        code = thread.m_body();
    } catch (const Interop::Runtime30::CIException& e) {
        LogMessage(2, "Thread %s ended by an exception:\n%s\n", thread.m_name.c_str(),
                   e.GetFullText());
    } catch (const std::exception& e) {
        LogMessage(2, "Thread %s ended by an exception: %s\n", thread.m_name.c_str(), e.what());
    } catch (...) {
        LogMessage(2, "Thread %s ended by an unknown exception\n", thread.m_name.c_str());
    }
    // The exit code and the signal are written under one lock, so a waiter that sees signalled
    // also sees the exit code.
    const std::lock_guard lock(end->lock);
    end->exitCode = code;
    end->signalled = true;
    WakeWaiters(*end);
    return nullptr;
}

} // namespace Vt
