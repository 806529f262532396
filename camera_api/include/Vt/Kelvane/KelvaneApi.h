#pragma once

#include <string>

#include "Vt/Kelvane/EError.h"
#include "Vt/Kelvane/Export.h"

namespace Vt::Kelvane {

class IDriver;

// The process-wide driver, created by the first call; the same object until ReleaseDriver.
VT_KELVANE_API IDriver* CreateDriver();
// Shuts down the driver's image core and discovery daemons and forgets the driver.
VT_KELVANE_API void ReleaseDriver();
// The fixed English text of a code, valid for the life of the process; "Undefined error!" for a
// code without text.
VT_KELVANE_API const char* GetErrorText(EError::ID code);
// Sets the process-wide log level (0 until set); a negative level suppresses every line.
VT_KELVANE_API void SetInfoLogLevel(int level);
// Writes message as one time-stamped line of the log when level is at most the log level. The
// text is written unchanged; an empty message writes nothing.
VT_KELVANE_API void AddInfoLogMessage(int level, std::string message);

} // namespace Vt::Kelvane
