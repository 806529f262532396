// Parses a key store file; a hive that parses is written again, and what the store writes must
// read back to the same text. Refused text is fine; a broken rule aborts the process.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Vt/CVtException.h"
#include "store/CHive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Vt::Store::CHive;
    std::string formatted;
    try {
        formatted =
            CHive::Parse(std::string(reinterpret_cast<const char*>(data), size), "input").Format();
    } catch (const Vt::CIException&) {
        return 0;
    }
    try {
        if (CHive::Parse(formatted, "formatted").Format() == formatted)
            return 0;
        std::fprintf(stderr, "A written hive reads back different:\n%s", formatted.c_str());
    } catch (const Vt::CIException& e) {
        std::fprintf(stderr, "A written hive does not read back: %s\n", e.GetFullText());
    }
    std::abort();
}
