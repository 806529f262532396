#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <pthread.h>

#include "Vt/CVtWaitObject.h"

namespace Vt {

// A named thread whose end is a wait object: Wait, WaitAny and WaitAll on it succeed once the
// body has returned. The body's result is the exit code. An exception that leaves the body is
// logged and ends the thread with kExceptionExitCode. The destructor joins the thread.
class CVtThread : public CVtWaitObject
{
public:
    struct EPriority
    {
        enum ID : int { Normal = 0, Highest = 2, TimeCritical = 15 };
    };
    static constexpr unsigned kExceptionExitCode = 0xFFFFFFFFu;

    CVtThread();
    ~CVtThread();

    // Starts body on a new thread named name (the first 15 bytes); stackBytes 0 takes the
    // default stack. A thread that this object still holds is joined first. False when no
    // thread could be created.
    bool Start(const std::string& name, std::function<unsigned()> body, size_t stackBytes = 0);
    // Raises the thread's scheduling priority; false when the system refuses (it needs
    // privileges on Linux), which leaves the thread running as before.
    bool SetPriority(EPriority::ID priority);
    // The exit code; false while the thread runs or when there is none.
    bool GetExitCode(unsigned* code) const;
    // Waits for the thread to end and forgets it; the object is then without a handle.
    void Close();
    // The object whose thread calls this; null on a thread that no CVtThread started.
    static const CVtThread* Current();

private:
    static void* _Run(void* self);

    std::string m_name;
    std::function<unsigned()> m_body;
    pthread_t m_thread{};
    bool m_bJoinable = false;
};

} // namespace Vt
