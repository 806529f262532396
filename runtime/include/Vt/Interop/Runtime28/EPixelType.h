#pragma once

namespace Vt::Interop::Runtime28 {

// Pixel layouts; the values are OpenGL's, plus four raw Bayer layouts with one value per pixel.
struct EPixelType
{
    enum ID : unsigned {
        RGB = 0x1907,
        RGBA = 0x1908,
        Luminance = 0x1909,
        LuminanceAlpha = 0x190A,
        BGR = 0x80E0,
        BGRA = 0x80E1,
        BayerRG = 0x2001, // rows R G / G B
        BayerBG = 0x2002, // rows B G / G R
        BayerGR = 0x2003, // rows G R / B G
        BayerGB = 0x2004, // rows G B / R G
    };
};

} // namespace Vt::Interop::Runtime28
