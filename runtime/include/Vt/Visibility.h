#pragma once

// Classes whose objects cross library boundaries (thrown exceptions) keep one identity for
// dynamic_cast and catch in every library that holds the runtime core.
#define VT_VISIBLE __attribute__((visibility("default")))
