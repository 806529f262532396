// The interface's only export: the host initialises the interface through it.
#include "AcqInterface.h"

extern "C" __attribute__((visibility("default"))) Vt::Halcon::Herror
FGInit(Vt::Halcon::Hproc_handle proc, Vt::Halcon::FGClass* cls)
{
    if (!cls)
        return Vt::Halcon::EHError::Parameter;
    try {
        return Vt::Halcon::Acq::Init(proc, cls);
    } catch (...) {
        return Vt::Halcon::EHError::Camera;
    }
}
