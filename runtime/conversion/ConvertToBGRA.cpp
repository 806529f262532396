// Conversions into BGRA: B, G, R, A.
#define VT_IF_BGRA(...) __VA_ARGS__
#include "ConvertPixelsTo.h"

VT_DEFINE_CONVERTERS(BGRA)
