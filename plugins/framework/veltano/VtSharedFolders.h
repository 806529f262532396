#pragma once

#include "Vt/Core/CVtString.h"

namespace Veltano {

// The maker's shared folders, with '/' separators and without a trailing one.

// path with its dot segments resolved and one trailing separator removed (the root stays "/");
// empty for an empty path. Resolved by the text alone: nothing on disk is looked at.
Vt::Core::CVtString CanonicalPath(const Vt::Core::CVtString& path);

// <common files folder>/Veltano Shared, the common files folder being the camera API's
// (VT_COMMON_FILES_DIR or its default; a relative one is taken from the working directory).
// Throws CVtException when the setting cannot be read.
Vt::Core::CVtString SharedFolder();

// <shared folder>/Camera.
Vt::Core::CVtString SharedCameraFolder();

// <machine-wide data folder>/Veltano/Camera Files, the data folder being VT_MACHINE_DATA_DIR
// (default /var/lib; a relative one is taken from the working directory). Throws
// std::runtime_error when the setting cannot be read.
Vt::Core::CVtString CameraFilesFolder();

} // namespace Veltano
