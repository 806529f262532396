#pragma once

// The acquisition host's side as the interface sees it: the records the host hands over, the
// value and image records, the error numbers and the host functions the interface calls. Written
// from what the interface uses; the host library that provides the functions is a stand-in of
// ours (libvt_halcon_standin.so).

#include <cstddef>
#include <cstdint>

#define VT_HALCON_HOST_API __attribute__((visibility("default")))

namespace Vt::Halcon {

using Herror = int32_t;
using Hlong = int64_t;
using Hproc_handle = void*;

// Error numbers.
struct EHError
{
    enum ID : Herror {
        Ok = 2,
        BitsPerChannel = 5301,      // bits per channel other than 8
        Device = 5302,              // wrong device, discovery failed or no camera
        WaitFailed = 5306,          // waiting for a frame was abandoned or failed
        Resolution = 5307,          // resolution other than full
        ImagePart = 5308,           // image part outside the sensor
        NoDevice = 5310,            // parameter access without an opened device
        Camera = 5312,              // driver, event or camera failure
        ExternalTrigger = 5313,
        LineIn = 5314,
        ColorSpace = 5315,
        Port = 5316,
        InUse = 5319,               // device already opened by another instance
        NotSupported = 5320,
        Parameter = 5321,           // parameter name not supported, generic parameter given
        Timeout = 5322,             // no frame within the wait time-out
        Field = 5324,
        ParameterType = 5325,       // value of the wrong type
        ParameterValue = 5326,      // value not allowed
        NotImplemented = 5327,
        SetFailed = 5329,           // the camera refused a parameter
        GetFailed = 5330,           // the camera failed to report a parameter
        NoFocus = 5331,             // focus access on a camera without adjustable focus
    };
};

// A parameter value: an integer, a double or a text, by type.
struct EParType
{
    enum ID : int32_t { Long = 1, Double = 2, String = 4 };
};
struct Hcpar
{
    union {
        Hlong l;
        double d;
        const char* s;
    } par;
    int32_t type;
};
// Parameter values of each type.
inline Hcpar Long(Hlong value)
{
    Hcpar par{};
    par.par.l = value;
    par.type = EParType::Long;
    return par;
}
inline Hcpar Double(double value)
{
    Hcpar par{};
    par.par.d = value;
    par.type = EParType::Double;
    return par;
}
inline Hcpar Text(const char* value)
{
    Hcpar par{};
    par.par.s = value;
    par.type = EParType::String;
    return par;
}

// An image the host created (HNewImage); kind 1 bytes, 1024 16-bit words, 2 32-bit integers.
struct EImageKind
{
    enum ID : int32_t { Byte = 1, Int4 = 2, UInt2 = 1024 };
};
struct Himage
{
    int32_t kind;
    int32_t width;
    int32_t height;
    int32_t numBits;  // significant bits of a 16-bit image
    void* pixels;     // width x height values of the kind
};
// The most images one grab hands back.
inline constexpr int kMaxGrabImages = 3;
// The most values one parameter query answers.
inline constexpr int kMaxParamValues = 2;

// The host's record of one open acquisition instance, with its open parameters.
struct FGInstance
{
    void* gen_pointer;         // the interface's per-instance pointer
    bool async_grab;           // an asynchronous grab was asked for
    Hlong horizontal_resolution;
    Hlong vertical_resolution;
    Hlong image_width;
    Hlong image_height;
    Hlong start_row;
    Hlong start_col;
    Hlong field;
    Hlong bits_per_channel;
    char color_space[64];
    double gain;
    bool external_trigger;
    char camera_type[256];
    char device[1024];
    Hlong port;
    Hlong line_in;
    const Hcpar* generic;      // the generic parameter values
    int32_t num_generic;
    int32_t num_channels;      // written by the interface when it opens
};

inline constexpr int kMaxInstances = 256;

using FGOpenRequestFn = FGInstance** (*)(Hproc_handle, FGInstance*);
using FGInstanceFn = Herror (*)(Hproc_handle, FGInstance*);
using FGGrabFn = Herror (*)(Hproc_handle, FGInstance*, Himage* images, int32_t* numImages);
using FGGrabAsyncFn = Herror (*)(Hproc_handle, FGInstance*, double maxDelay, Himage* images,
                                 int32_t* numImages);
using FGDelayFn = Herror (*)(Hproc_handle, FGInstance*, double maxDelay);
using FGInfoFn = Herror (*)(Hproc_handle, int32_t query, const char** info, Hcpar** values,
                            int32_t* numValues);
using FGSetParamFn = Herror (*)(Hproc_handle, FGInstance*, const char* name, const Hcpar* values,
                                int32_t numValues);
using FGGetParamFn = Herror (*)(Hproc_handle, FGInstance*, const char* name, Hcpar* values,
                                int32_t* numValues);
using FGQueryFn = Herror (*)(Hproc_handle, FGInstance*, void*, void*, int32_t* count);

// The class record the interface fills at initialisation.
struct FGClass
{
    int32_t version;           // 6
    bool available;            // true
    int32_t reserved;          // 0
    int32_t max_instances;     // 256
    FGInstance* instance[kMaxInstances];
    FGOpenRequestFn OpenRequest;
    FGInstanceFn Open;
    FGInstanceFn Close;
    FGGrabFn Grab;
    FGInstanceFn GrabStart;    // not supported
    FGGrabAsyncFn GrabAsync;
    FGInstanceFn AsyncOff;     // clears the asynchronous flag
    FGDelayFn AsyncOn;         // stores the maximum delay and sets the asynchronous flag
    FGInfoFn Info;
    FGSetParamFn SetParam;
    FGGetParamFn GetParam;
    FGInstanceFn Unused12;
    FGQueryFn Count13;         // answers a count of 0
    FGInstanceFn Unused14;
    FGInstanceFn Unused15;
    FGInstance defaults;       // the values of omitted open parameters
};

// The interface's only export.
using FGInitFn = Herror (*)(Hproc_handle, FGClass*);
inline constexpr const char* kFGInit = "FGInit";

// A host mutex, sized for the host's own mutex type.
struct H_pthread_mutex_t
{
    alignas(std::max_align_t) unsigned char storage[64];
};

// Global variable holding the image-creation mode; read and restored around image creation.
inline constexpr int32_t kGlVarImageMode = 64;
struct EGlVarMode
{
    enum ID : int32_t { Read = 0, Write = 1 };
};

} // namespace Vt::Halcon

// The host functions, with C linkage as the host exports them.
extern "C" {
VT_HALCON_HOST_API extern bool HTraceMemory;
VT_HALCON_HOST_API extern bool HDoLowError;

VT_HALCON_HOST_API Vt::Halcon::Herror HXAlloc(Vt::Halcon::Hproc_handle, size_t size,
                                              void** memory);
VT_HALCON_HOST_API Vt::Halcon::Herror HXAllocMemCheck(Vt::Halcon::Hproc_handle, size_t size,
                                                      const char* file, int32_t line,
                                                      void** memory);
VT_HALCON_HOST_API Vt::Halcon::Herror HXFree(Vt::Halcon::Hproc_handle, void* memory);
VT_HALCON_HOST_API Vt::Halcon::Herror HXFreeMemCheck(Vt::Halcon::Hproc_handle, void* memory,
                                                     const char* file, int32_t line);

VT_HALCON_HOST_API Vt::Halcon::Herror HpThreadMutexInit(Vt::Halcon::H_pthread_mutex_t* mutex);
VT_HALCON_HOST_API Vt::Halcon::Herror HpThreadMutexLock(Vt::Halcon::H_pthread_mutex_t* mutex);
VT_HALCON_HOST_API Vt::Halcon::Herror HpThreadMutexUnlock(Vt::Halcon::H_pthread_mutex_t* mutex);
VT_HALCON_HOST_API Vt::Halcon::Herror HpThreadMutexDestroy(Vt::Halcon::H_pthread_mutex_t* mutex);

// Allocates the pixels of a new image of kind, width x height.
VT_HALCON_HOST_API Vt::Halcon::Herror HNewImage(Vt::Halcon::Hproc_handle, Vt::Halcon::Himage*,
                                                int32_t kind, int32_t width, int32_t height);
VT_HALCON_HOST_API Vt::Halcon::Herror HAccessGlVar(Vt::Halcon::Hproc_handle, int32_t variable,
                                                   int32_t mode, Vt::Halcon::Hlong* value);
// The class record's defaults as values allocated with HXAlloc.
VT_HALCON_HOST_API Vt::Halcon::Herror HFgGetDefaults(Vt::Halcon::Hproc_handle,
                                                     const Vt::Halcon::FGClass*,
                                                     Vt::Halcon::Hcpar** values,
                                                     int32_t* numValues);
VT_HALCON_HOST_API int32_t HGVGet_CPUCache(int32_t level);

VT_HALCON_HOST_API Vt::Halcon::Herror HProcessErr(Vt::Halcon::Hproc_handle, Vt::Halcon::Herror,
                                                  const char* call, int32_t line,
                                                  const char* file);
VT_HALCON_HOST_API void IOPrintErrorMessage(const char* text);
VT_HALCON_HOST_API bool IOGetSpyProcCallSwitch();
VT_HALCON_HOST_API void IOSpyProcCall(const char* call);
}
