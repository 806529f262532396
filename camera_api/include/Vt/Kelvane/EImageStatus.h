#pragma once

namespace Vt::Kelvane {

// What an image callback returns; the library ignores it.
struct EImageStatus
{
    enum ID : unsigned {
        Processed = 1,
    };
};

} // namespace Vt::Kelvane
