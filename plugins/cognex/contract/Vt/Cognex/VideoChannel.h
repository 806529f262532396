#pragma once

// The Cognex host's video-channel contract as the plug-in and our test host see it: the record the
// host hands to GetVideoChannel, the routines the plug-in stores in it and the codes they use.
// Little-endian, 64-bit pointers; the offsets are fixed by the host.

#include <cstddef>
#include <cstdint>

namespace Vt::Cognex {

// Every text buffer of the contract (error text, name, serial number, feature texts) holds 256
// characters, the terminating zero included.
inline constexpr size_t kTextSize = 256;

// Routine results.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;

// Frame status written by the poll and get-frame routines.
struct EFrameStatus
{
    enum ID : int { Ready = 0, NoFrameInTime = 4096, RingEmpty = 8192 };
};

// Colour format of the image-format record.
struct EColorFormat
{
    enum ID : int { Monochrome = 0, Color = 2 };
};

// Feature type codes and feature attributes.
struct EFeatureType
{
    enum ID : int { Enumeration = 1, Integer = 2, Command = 4, Boolean = 5 };
};
struct EFeatureAttribute
{
    enum ID : int { Value = 1, Readable = 2, Writable = 3 };
};

// The image-format routine's record.
struct SImageFormat
{
    int32_t reserved;
    int32_t width;
    int32_t height;
    int32_t pitch; // in pixels
    int32_t colorFormat;
};
static_assert(offsetof(SImageFormat, width) == 4);
static_assert(offsetof(SImageFormat, height) == 8);
static_assert(offsetof(SImageFormat, pitch) == 12);
static_assert(offsetof(SImageFormat, colorFormat) == 16);

// The set-exposure routine's parameter.
struct SExposureParameter
{
    uint8_t reserved[8];
    double seconds;
};
static_assert(offsetof(SExposureParameter, seconds) == 8);

// Every routine takes the host's error-text buffer (kTextSize characters) and the channel handle
// first, and answers kSuccess or kFailure (with a text in the buffer).
using SetExposureRoutine = int (*)(char* errorText, void* channel,
                                   const SExposureParameter* parameter);
using ImageFormatRoutine = int (*)(char* errorText, void* channel, SImageFormat* format,
                                   int* value);
using PollRoutine = int (*)(char* errorText, void* channel, int* status);
using GetFrameRoutine = int (*)(char* errorText, void* channel, void* destination, int* status);
using StartAcquisitionRoutine = int (*)(char* errorText, void* channel);
using StopAcquisitionRoutine = int (*)(char* errorText, void* channel);
using ExecuteCommandRoutine = int (*)(char* errorText, void* channel, const char* feature);
using GetFeatureValueRoutine = int (*)(char* errorText, void* channel, const char* feature,
                                       char* value);
using SetFeatureValueRoutine = int (*)(char* errorText, void* channel, const char* feature,
                                       const char* value);
using FeatureNameRoutine = int (*)(char* errorText, void* channel, int index, char* name);
using FeatureTypeRoutine = int (*)(char* errorText, void* channel, const char* feature,
                                   int* type);
using EnumEntryRoutine = int (*)(char* errorText, void* channel, const char* feature, int index,
                                 char* entry);
using FeatureAttributeRoutine = int (*)(char* errorText, void* channel, const char* feature,
                                        int attribute, char* text);
using CloseChannelRoutine = int (*)(char* errorText, void* channel);

// The host's video-channel record. The host sets size (the bytes it provides) and zeroes the rest;
// the plug-in writes a field only when it lies wholly within size.
struct SVideoChannel
{
    uint32_t size;
    uint32_t reserved0;
    void* channel;
    SetExposureRoutine setExposure;
    ImageFormatRoutine imageFormat;
    PollRoutine poll;
    GetFrameRoutine getFrame;
    StartAcquisitionRoutine startAcquisition;
    StopAcquisitionRoutine stopAcquisition;
    ExecuteCommandRoutine executeCommand;
    GetFeatureValueRoutine getFeatureValue;
    SetFeatureValueRoutine setFeatureValue;
    char name[kTextSize];
    char serialNumber[kTextSize];
    double exposure; // seconds
    uint8_t reserved1[16];
    int32_t width;
    int32_t height;
    double minimumExposure; // seconds
    // Written only when size is above kExtendedAbove.
    FeatureNameRoutine featureName;
    FeatureTypeRoutine featureType;
    EnumEntryRoutine enumEntry;
    FeatureAttributeRoutine featureAttribute;
    CloseChannelRoutine closeChannel;
};
static_assert(offsetof(SVideoChannel, channel) == 8);
static_assert(offsetof(SVideoChannel, setExposure) == 16);
static_assert(offsetof(SVideoChannel, imageFormat) == 24);
static_assert(offsetof(SVideoChannel, poll) == 32);
static_assert(offsetof(SVideoChannel, getFrame) == 40);
static_assert(offsetof(SVideoChannel, startAcquisition) == 48);
static_assert(offsetof(SVideoChannel, stopAcquisition) == 56);
static_assert(offsetof(SVideoChannel, executeCommand) == 64);
static_assert(offsetof(SVideoChannel, getFeatureValue) == 72);
static_assert(offsetof(SVideoChannel, setFeatureValue) == 80);
static_assert(offsetof(SVideoChannel, name) == 88);
static_assert(offsetof(SVideoChannel, serialNumber) == 344);
static_assert(offsetof(SVideoChannel, exposure) == 600);
static_assert(offsetof(SVideoChannel, width) == 624);
static_assert(offsetof(SVideoChannel, height) == 628);
static_assert(offsetof(SVideoChannel, minimumExposure) == 632);
static_assert(offsetof(SVideoChannel, featureName) == 640);
static_assert(offsetof(SVideoChannel, featureType) == 648);
static_assert(offsetof(SVideoChannel, enumEntry) == 656);
static_assert(offsetof(SVideoChannel, featureAttribute) == 664);
static_assert(offsetof(SVideoChannel, closeChannel) == 672);
static_assert(sizeof(SVideoChannel) == 680);

// Records of this size or less get no routines from featureName on.
inline constexpr uint32_t kExtendedAbove = 608;

// The plug-in's one export: opens camera deviceNumber (0 .. count - 1 of the cameras found) and
// fills record. Answers kSuccess, or kFailure with a text in errorText (kTextSize characters).
inline constexpr const char* kGetVideoChannel = "GetVideoChannel";
using GetVideoChannelFunction = int (*)(char* errorText, int deviceNumber, SVideoChannel* record);

} // namespace Vt::Cognex
