// Conversions into RGBA: R, G, B, A.
#define VT_IF_RGBA(...) __VA_ARGS__
#include "ConvertPixelsTo.h"

VT_DEFINE_CONVERTERS(RGBA)
