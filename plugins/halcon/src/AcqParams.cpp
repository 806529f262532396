// Information queries and the interface's parameters.
#include <strings.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "AcqInterface.h"

namespace Vt::Halcon::Acq {
namespace {

using Kelvane::ECamProperty;

// Reported for the revision parameter and for Info query 6.
constexpr const char* kRevision = "0.2";

// values as an array from the host's allocator.
Herror AllocateValues(Hproc_handle proc, std::initializer_list<Hcpar> values, Hcpar** out,
                      int32_t* count)
{
    *out = nullptr;
    *count = 0;
    if (values.size() == 0)
        return EHError::Ok;
    void* memory = nullptr;
    if (const Herror error = Allocate(proc, values.size() * sizeof(Hcpar), &memory);
        error != EHError::Ok)
        return error;
    std::memcpy(memory, values.begin(), values.size() * sizeof(Hcpar));
    *out = static_cast<Hcpar*>(memory);
    *count = static_cast<int32_t>(values.size());
    return EHError::Ok;
}

// Pairs a description parameter name with the fixed text that GetParam answers for it.
struct SDescription
{
    const char* name;
    const char* text;
};
constexpr SDescription kDescriptions[] = {
    {"bits_per_channel_description", "Queries the bits per channel"},
    {"horizontal_resolution_description", "Queries the horizontal image resolution"},
    {"vertical_resolution_description", "Queries the vertical image resolution"},
    {"revision_description", "Current interface revision"},
    {"start_async_after_grab_async_description",
     "Specifies if at the end of 'grab_image_async' a new asynchronous grab command is called "
     "automatically"},
    {"exposure_description", "Specifies the desired exposure time"},
    {"focus_description", "Specifies the desired focus of the built in optics"},
    {"gain_description", "Specifies the desired gain"},
};

// Case-insensitive, so parameter names match in any case.
bool Is(const char* name, const char* expected) { return strcasecmp(name, expected) == 0; }

// A failed camera call of a parameter: its text printed, its number answered.
Herror Failed(const char* text, Herror error)
{
    PrintError(text);
    return error;
}

// The camera's focus is adjustable: Ok, or the number of the failure.
Herror FocusAvailable(Kelvane::IDevice& device)
{
    int canSet = 0;
    if (!device.GetProperty(ECamProperty::CanSetFocus, &canSet))
        return Failed("Error getting focus availability property", EHError::GetFailed);
    if (!canSet)
        return Failed("Error: camera doesn't support focus changing", EHError::NoFocus);
    return EHError::Ok;
}

// Maps a host query number to its info text and, for some queries, a value list. Numbers not
// listed still answer Ok, with "Unsupported query!" and no values. Only query 5 uses the driver.
Herror AnswerDriverQuery(Hproc_handle proc, int32_t query, Kelvane::IDriver* driver,
                         bool driverReady, const char** info, Hcpar** values, int32_t* count)
{
    switch (query) {
    case 2:
        *info = "HALCON image acquisition interface for Veltano Kelvane cameras.";
        return EHError::Ok;
    case 3:
        *info = "Default values (as used for open_framegrabber).";
        // The defaults come from the class record that Init filled.
        return VT_HCALL(proc, HFgGetDefaults(proc, Class(), values, count));
    case 4:
        *info = "Additional parameters for this image acquisition interface.";
        return AllocateValues(proc,
                              {Text("bits_per_channel"), Text("horizontal_resolution"),
                               Text("revision"), Text("start_async_after_grab_async"),
                               Text("vertical_resolution"), Text("exposure"), Text("focus"),
                               Text("gain")},
                              values, count);
    case 5: {
        *info = "Info about detected Veltano cameras. Currently only 1 device can be found.";
        unsigned found = 0;
        // "device:0" is listed only when the driver initialised and discovery finds at least one
        // camera. Otherwise the answer is Ok with no values.
        if (driverReady && driver && driver->DiscoverDevices(&found) && found >= 1)
            return AllocateValues(proc, {Text("device:0")}, values, count);
        return EHError::Ok;
    }
    case 6:
        *info = "Current interface revision.";
        return AllocateValues(proc, {Text(kRevision)}, values, count);
    case 9:
        *info = "Value list for bits per channel parameter.";
        return AllocateValues(proc, {Long(8)}, values, count);
    case 12:
        *info = "Value list for device parameter.";
        return AllocateValues(proc, {Text("default"), Text("0")}, values, count);
    case 13:
        *info = "Additional read-only parameters for this interface.";
        return AllocateValues(proc,
                              {Text("revision"), Text("bits_per_channel"),
                               Text("horizontal_resolution"), Text("vertical_resolution")},
                              values, count);
    case 14:
        *info = "Additional write-only parameters for this interface.";
        return EHError::Ok;
    case 19:
        *info = "Value list for horizontal resolution parameter.";
        return AllocateValues(proc, {Long(1)}, values, count);
    case 20:
        *info = "Value list for vertical resolution parameter.";
        return AllocateValues(proc, {Long(1)}, values, count);
    default:
        *info = "Unsupported query!";
        return EHError::Ok;
    }
}

// Names that need no camera are answered first: descriptions, revision and fixed value lists. Any
// other known name needs an open record with a device. values must have room for two entries,
// since the range answers fill two.
Herror GetParamChecked(FGInstance& fginst, const char* name, Hcpar* values, int32_t* count)
{
    const auto one = [&](Hcpar value) {
        values[0] = value;
        *count = 1;
        return EHError::Ok;
    };
    const auto two = [&](Hcpar first, Hcpar second) {
        values[0] = first;
        values[1] = second;
        *count = 2;
        return EHError::Ok;
    };
    for (const SDescription& description : kDescriptions)
        if (Is(name, description.name))
            return one(Text(description.text));
    if (Is(name, "revision"))
        return one(Text(kRevision));
    if (Is(name, "bits_per_channel_values"))
        return one(Long(8));
    if (Is(name, "start_async_after_grab_async_values"))
        return two(Text("disable"), Text("enable"));

    const bool camera = Is(name, "exposure") || Is(name, "exposure_range") ||
                        Is(name, "focus") || Is(name, "focus_range") || Is(name, "gain") ||
                        Is(name, "gain_range");
    if (!camera && !Is(name, "start_async_after_grab_async"))
        return EHError::Parameter;
    auto* inst = static_cast<SInstance*>(fginst.gen_pointer);
    // The use is held until the function returns, so CloseLocked waits for the query to finish
    // before releasing the device.
    const CInstanceUse use(inst);
    if (!use || !inst->device)
        return EHError::NoDevice;
    if (Is(name, "start_async_after_grab_async"))
        return one(Text(inst->startAsyncAfterGrabAsync ? "enable" : "disable"));

    Kelvane::IDevice& device = *inst->device;
    if (Is(name, "exposure")) {
        double seconds = 0;
        if (!device.GetProperty(ECamProperty::Exposure, &seconds))
            return Failed("Error getting exposure", EHError::GetFailed);
        // The camera's seconds are answered in milliseconds: 0.004 becomes 4.0.
        return one(Double(seconds * 1000.0));
    }
    if (Is(name, "exposure_range")) {
        double minimum = 0, maximum = 0;
        if (!device.GetPropertyRange(ECamProperty::Exposure, &minimum, &maximum))
            return Failed("Error getting exposure range", EHError::GetFailed);
        return two(Double(minimum * 1000.0), Double(maximum * 1000.0));
    }
    if (Is(name, "gain")) {
        int gain = 0;
        if (!device.GetProperty(ECamProperty::GainLevel, &gain))
            return Failed("Error getting gain", EHError::GetFailed);
        return one(Long(gain));
    }
    if (Is(name, "gain_range")) {
        int minimum = 0, maximum = 0;
        if (!device.GetPropertyRange(ECamProperty::GainLevel, &minimum, &maximum))
            return Failed("Error getting gain range", EHError::GetFailed);
        return two(Long(minimum), Long(maximum));
    }
    // Only focus and focus_range are left here, and both require an adjustable focus first.
    if (const Herror error = FocusAvailable(device); error != EHError::Ok)
        return error;
    // The range is the fixed 1 to 1023, not read from the camera.
    if (Is(name, "focus_range"))
        return two(Long(1), Long(1023));
    int focus = 0;
    if (!device.GetProperty(ECamProperty::Focus, &focus))
        return Failed("Error getting focus", EHError::GetFailed);
    return one(Long(focus));
}

// Checks the name, then the open record, then the value's type, in that order. An unknown name
// answers Parameter before any device test.
Herror SetParamChecked(FGInstance& fginst, const char* name, const Hcpar* values,
                       int32_t count)
{
    const bool known = Is(name, "exposure") || Is(name, "focus") || Is(name, "gain") ||
                       Is(name, "start_async_after_grab_async");
    if (!known)
        return EHError::Parameter;
    auto* inst = static_cast<SInstance*>(fginst.gen_pointer);
    const CInstanceUse use(inst);
    if (!use || !inst->device)
        return EHError::NoDevice;
    // Only the first value is used; any further values are ignored.
    if (count < 1 || !values)
        return EHError::ParameterType;
    const Hcpar& value = values[0];
    Kelvane::IDevice& device = *inst->device;

    if (Is(name, "start_async_after_grab_async")) {
        if (value.type != EParType::String || !value.par.s)
            return EHError::ParameterType;
        // Compared with exact case, unlike parameter names: "Enable" answers ParameterValue.
        if (std::strcmp(value.par.s, "enable") == 0)
            inst->startAsyncAfterGrabAsync = true;
        else if (std::strcmp(value.par.s, "disable") == 0)
            inst->startAsyncAfterGrabAsync = false;
        else
            return EHError::ParameterValue;
        return EHError::Ok;
    }
    if (Is(name, "exposure")) {
        if (value.type != EParType::Double)
            return EHError::ParameterType;
        // Milliseconds from the host go to the camera as seconds: 4.0 becomes 0.004.
        if (!device.SetProperty(ECamProperty::Exposure, value.par.d / 1000.0))
            return Failed("Error setting exposure", EHError::SetFailed);
        return EHError::Ok;
    }
    // Gain and focus both need a long; the value is narrowed to int for the camera.
    if (value.type != EParType::Long)
        return EHError::ParameterType;
    if (Is(name, "gain")) {
        if (!device.SetProperty(ECamProperty::GainLevel, int(value.par.l)))
            return Failed("Error setting gain", EHError::SetFailed);
        return EHError::Ok;
    }
    if (const Herror error = FocusAvailable(device); error != EHError::Ok)
        return error;
    if (!device.SetProperty(ECamProperty::Focus, int(value.par.l)))
        return Failed("Error setting focus", EHError::SetFailed);
    return EHError::Ok;
}

} // namespace

// Borrows the driver of an open record if there is one. Otherwise it creates a temporary driver
// and releases it after answering. A failed InitDriver still answers the query, with ready false
// so query 5 finds no devices.
Herror Info(Hproc_handle proc, int32_t query, const char** info, Hcpar** values,
            int32_t* numValues)
{
    if (!info || !values || !numValues)
        return EHError::Parameter;
    *info = "";
    *values = nullptr;
    *numValues = 0;
    try {
        Kelvane::IDriver* driver = OpenInstanceDriver();
        const bool own = driver == nullptr;
        bool ready = true;
        if (own) {
            try {
                driver = CameraApi().createDriver();
            } catch (...) {
                driver = nullptr;
            }
            if (!driver)
                return Failed("Error creating driver", EHError::Camera);
            // A failed property setting releases the temporary driver before returning.
            if (!driver->SetProperty(Kelvane::EDriverProperty::SharedGLContext, 0)) {
                CameraApi().releaseDriver();
                return Failed("Failed to create Kelvane SDK driver", EHError::Camera);
            }
            ready = driver->InitDriver();
        }
        Herror result = EHError::Ok;
        try {
            result = AnswerDriverQuery(proc, query, driver, ready, info, values, numValues);
        } catch (...) {
            result = EHError::Camera;
        }
        if (own)
            CameraApi().releaseDriver();
        return result;
    } catch (...) {
        return EHError::Camera;
    }
}

// Any exception from the checked setter becomes SetFailed.
Herror SetParam(Hproc_handle, FGInstance* fginst, const char* name, const Hcpar* values,
                int32_t numValues)
{
    if (!fginst || !name)
        return EHError::Parameter;
    try {
        return SetParamChecked(*fginst, name, values, numValues);
    } catch (...) {
        return EHError::SetFailed;
    }
}

// Any exception from the checked getter becomes GetFailed.
Herror GetParam(Hproc_handle, FGInstance* fginst, const char* name, Hcpar* values,
                int32_t* numValues)
{
    if (!fginst || !name || !values || !numValues)
        return EHError::Parameter;
    try {
        return GetParamChecked(*fginst, name, values, numValues);
    } catch (...) {
        return EHError::GetFailed;
    }
}

} // namespace Vt::Halcon::Acq
