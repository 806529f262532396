#pragma once

#include <stdexcept>
#include <string>

#include "Vt/Imagora/FrameworkApi.h"

namespace Vt::Imagora {

// What a connector throws into the framework.
class VT_FRAMEWORK_API CameraException : public std::runtime_error
{
public:
    explicit CameraException(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Vt::Imagora
