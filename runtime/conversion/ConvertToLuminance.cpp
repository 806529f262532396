// Conversions into luminance: L.
#define VT_IF_Luminance(...) __VA_ARGS__
#include "ConvertPixelsTo.h"

VT_DEFINE_CONVERTERS(Luminance)
