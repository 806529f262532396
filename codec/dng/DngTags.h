#pragma once

#include <cstdint>

namespace Vt::Codec::Dng {

// DNG tags that libtiff does not know.
constexpr uint32_t kTagProfileHueSatMapDims = 50937;
constexpr uint32_t kTagProfileHueSatMapData1 = 50938;
constexpr uint32_t kTagPreviewApplicationName = 50966;
constexpr uint32_t kTagPreviewApplicationVersion = 50967;
constexpr uint32_t kTagPreviewSettingsName = 50968;
constexpr uint32_t kTagPreviewColorSpace = 50970;
constexpr uint32_t kTagPreviewDateTime = 50971;

// Makes every later libtiff directory know the tags above. Installs a process-wide tag extender
// once (thread-safe), keeping the one that was installed before.
void RegisterDngTags();

} // namespace Vt::Codec::Dng
