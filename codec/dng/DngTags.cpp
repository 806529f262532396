/*
 * Teaches libtiff the DNG profile and preview tags. RegisterDngTags installs ExtendDirectory as
 * the tag extender once; libtiff then calls it for each directory, where it merges kFields and
 * passes on to the extender installed before.
 */
#include "DngTags.h"

#include <mutex>

#include <tiffio.h>

namespace Vt::Codec::Dng {

namespace {

// These are writable arrays because the TIFFFieldInfo name member is a plain char pointer.
char kHueSatMapDims[] = "ProfileHueSatMapDims";
char kHueSatMapData1[] = "ProfileHueSatMapData1";
char kApplicationName[] = "PreviewApplicationName";
char kApplicationVersion[] = "PreviewApplicationVersion";
char kSettingsName[] = "PreviewSettingsName";
char kColorSpace[] = "PreviewColorSpace";
char kDateTime[] = "PreviewDateTime";

// Dims takes three LONGs without a count, and Data1 takes a uint32 count and then FLOATs. Each
// text tag takes one string of any length.
const TIFFFieldInfo kFields[] = {
    {kTagProfileHueSatMapDims, 3, 3, TIFF_LONG, FIELD_CUSTOM, 1, 0, kHueSatMapDims},
    {kTagProfileHueSatMapData1, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_FLOAT, FIELD_CUSTOM, 1, 1,
     kHueSatMapData1},
    {kTagPreviewApplicationName, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kApplicationName},
    {kTagPreviewApplicationVersion, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kApplicationVersion},
    {kTagPreviewSettingsName, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kSettingsName},
    {kTagPreviewColorSpace, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, kColorSpace},
    {kTagPreviewDateTime, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kDateTime},
};

TIFFExtendProc g_previousExtender = nullptr; // set once, before the extender can run

void ExtendDirectory(TIFF* tif)
{
    TIFFMergeFieldInfo(tif, kFields, sizeof(kFields) / sizeof(kFields[0]));
    // Chaining keeps the tags of any earlier extender known as well.
    if (g_previousExtender != nullptr)
        g_previousExtender(tif);
}

} // namespace

void RegisterDngTags()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previousExtender = TIFFSetTagExtender(ExtendDirectory); });
}

} // namespace Vt::Codec::Dng
