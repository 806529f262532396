#pragma once

#include <functional>
#include <utility>

#include "Vt/Nubra/StatusMessage.h"

namespace Vt::NET {

// Turns a status handler object into a native function pointer for the plug-in's native code:
// the pointer is a trampoline, and the delegate object itself travels as the user data.
class NativeDelegate
{
public:
    using Handler = std::function<void(Nubra::EStatusSource::ID, Nubra::EStatusMessage::ID,
                                       const char*, const char*, int, void*)>;

    explicit NativeDelegate(Handler handler) : m_xDelegate(std::move(handler)) {}
    NativeDelegate(const NativeDelegate&) = delete;
    NativeDelegate& operator=(const NativeDelegate&) = delete;

    void SetDelegate(Handler handler) { m_xDelegate = std::move(handler); }
    const Handler& Delegate() const { return m_xDelegate; }
    Nubra::NativeStatusMessageHandler NativeFunction() const { return &Forward; }
    // The user data to pass with NativeFunction.
    void* UserData() { return this; }

private:
    static void Forward(Nubra::EStatusSource::ID source, Nubra::EStatusMessage::ID message,
                        const char* sourceName, const char* text, int value, void* userData)
    {
        auto* self = static_cast<NativeDelegate*>(userData);
        if (self && self->m_xDelegate)
            self->m_xDelegate(source, message, sourceName, text, value, userData);
    }

    Handler m_xDelegate;
};

} // namespace Vt::NET
