#pragma once

// The camera API library's external interface: the exported functions and the interface
// classes whose objects cross the library boundary keep default visibility.
#define VT_KELVANE_API __attribute__((visibility("default")))
