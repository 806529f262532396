// Conversions into luminance with alpha: L, A.
#define VT_IF_LuminanceAlpha(...) __VA_ARGS__
#include "ConvertPixelsTo.h"

VT_DEFINE_CONVERTERS(LuminanceAlpha)
