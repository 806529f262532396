// Parses an FX3 boot image; an image that parses, composed again from its sections and entry
// point, must parse to the same image. Refused input is fine; a broken rule aborts the process.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "CFx3Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Vt::Kelvane::Usb::CFx3Image;
    const auto image = CFx3Image::Parse(std::span(data, size), nullptr);
    if (!image)
        return 0;
    const std::vector<uint8_t> composed = CFx3Image::Compose(image->Sections(), image->Entry());
    std::string error;
    const auto again = CFx3Image::Parse(composed, &error);
    if (!again) {
        std::fprintf(stderr, "A composed image does not parse: %s\n", error.c_str());
        std::abort();
    }
    if (CFx3Image::Compose(again->Sections(), again->Entry()) != composed) {
        std::fprintf(stderr, "A composed image parses to another image\n");
        std::abort();
    }
    return 0;
}
