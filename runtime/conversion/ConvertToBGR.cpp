// Conversions into BGR: B, G, R.
#define VT_IF_BGR(...) __VA_ARGS__
#include "ConvertPixelsTo.h"

VT_DEFINE_CONVERTERS(BGR)
