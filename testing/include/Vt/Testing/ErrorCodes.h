#pragma once

#include <vector>

#include "Vt/Kelvane/EError.h"
#include "Vt/Kelvane/IDevice.h"

namespace Vt::Testing {

// Takes every code off the camera's error stack: newest first; the stack is empty after.
inline std::vector<Kelvane::EError::ID> TakeErrorCodes(Kelvane::IDevice& camera)
{
    std::vector<Kelvane::EError::ID> codes;
    for (Kelvane::EError::ID code; (code = camera.GetLastError()) != Kelvane::EError::NoError;)
        codes.push_back(code);
    return codes;
}

} // namespace Vt::Testing
