// Conversions into RGB: R, G, B.
#define VT_IF_RGB(...) __VA_ARGS__
#include "ConvertPixelsTo.h"

VT_DEFINE_CONVERTERS(RGB)
