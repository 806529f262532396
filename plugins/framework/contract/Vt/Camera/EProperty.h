/*
 * Device property IDs of the framework pack a group into the bits above 16 and an index into the
 * low 16. The trigger mode's values are defined here as well.
 */
#pragma once

namespace Vt::Camera {

// The framework's device properties: (group << 16) | index.
struct EProperty
{
    enum ID : int {
        Name = 0x10000,
        SerialNumber = 0x10001,
        ModelName = 0x10003,
        Temperature = 0x10004,
        IsInitialized = 0x20000,
        IsConnected = 0x20001,
        IsOpen = 0x20002,
        IsCapturing = 0x20003,
        IsColor = 0x20004,
        IsBayer = 0x20005,
        TriggerMode = 0x20006,
        Exposure = 0x30000,
        Framerate = 0x30001,
        ActualFramerate = 0x30002,
        BufferCount = 0x30004,
        Gain = 0x40000,
        OffsetX = 0x50000,
        OffsetY = 0x50001,
        Width = 0x50002,
        Height = 0x50003,
        // (0x11 << 16) + 1 is 0x110001, which is group 0x11, index 1.
        Group11Index1 = (0x11 << 16) + 1,
    };
};

// Values of EProperty::TriggerMode.
struct ETriggerMode
{
    enum ID : int { Video = 0x100, Software = 0x200, External = 0x300 };
};

} // namespace Vt::Camera
