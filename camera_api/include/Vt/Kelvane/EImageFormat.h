#pragma once

namespace Vt::Kelvane {

// How frames are delivered. The value 4 is accepted and processed like RawProc.
struct EImageFormat
{
    enum ID : unsigned {
        Raw = 0,     // as received, without graphics processing
        RawProc = 1, // processed one-channel frames
        Rgb = 2,     // demosaiced colour frames
        RgbProc = 3, // colour frames with colour correction
    };
};

} // namespace Vt::Kelvane
