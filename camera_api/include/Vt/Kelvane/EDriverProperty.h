#pragma once

namespace Vt::Kelvane {

// Driver properties (IDriver::SetProperty, IDriver2::GetProperty).
struct EDriverProperty
{
    enum ID : unsigned {
        SharedGLContext = 1,  // int flag, default 1; takes effect at the next InitDriver
        DiscoveryTimeout = 2, // double, seconds, at least 0; default 30
        Version = 3,          // text "2.0.22.0", read through IDriver2
    };
};

} // namespace Vt::Kelvane
