#pragma once

// Types whose objects, type information or exceptions cross between the framework and a
// plug-in keep default visibility, so that catch and dynamic_cast work across the libraries.
#define VT_FRAMEWORK_API __attribute__((visibility("default")))
