#pragma once

#include <functional>

#include "Vt/Core/CVtString.h"

namespace Vt::Nubra {

struct EStatusSource
{
    enum ID : int { Device = 2, Driver = 3 };
};

struct EStatusMessage
{
    enum ID : int { Info = 0x10001, Error = 0x10002, Warning = 0x10006, Capture = 0x20002 };
};

// The status callback a plug-in calls from native code: source, message, source name, text,
// value and the user data given with the callback.
using NativeStatusMessageHandler = void (*)(EStatusSource::ID source, EStatusMessage::ID message,
                                            const char* sourceName, const char* text, int value,
                                            void* userData);

// The framework's status handler.
using StatusMessageHandler =
    std::function<void(EStatusSource::ID source, EStatusMessage::ID message,
                       const Core::CVtString& sourceName, const Core::CVtString& text, int value)>;

} // namespace Vt::Nubra
