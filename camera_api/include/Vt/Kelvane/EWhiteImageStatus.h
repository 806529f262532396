#pragma once

namespace Vt::Kelvane {

// Outcome of a white-image request.
struct EWhiteImageStatus
{
    enum ID : unsigned {
        None = 0,
        InProgress = 1,
        Done = 2,
        OverExposed = 3,
        UnderExposed = 4,
        NotAvailable = 5,
        Timeout = 6,
        CreationFailed = 8,
    };
};

} // namespace Vt::Kelvane
