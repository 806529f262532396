#pragma once

namespace Vt::Kelvane {

// How a streaming camera paces its frames.
struct ECamTriggerMode
{
    enum ID : unsigned {
        None = 0,           // no acquisition: the mode of a stopped camera
        SoftwareSingle = 1, // one frame per IDevice::SoftwareTrigger
        FreeRun = 2,        // continuous acquisition
        External = 3,       // the camera's hardware trigger input paces the frames
    };
};

} // namespace Vt::Kelvane
