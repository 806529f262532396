#pragma once

// Symbols of the interop runtime's external interface.
#if defined(VT_INTEROP_BUILDING)
#define VT_INTEROP_API __attribute__((visibility("default")))
#else
#define VT_INTEROP_API __attribute__((visibility("default")))
#endif
