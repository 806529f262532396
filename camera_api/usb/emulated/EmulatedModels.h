#pragma once

#include <memory>
#include <span>
#include <string>

#include "IEmulatedModel.h"

namespace Vt::Kelvane::Emulated {

// One row per model that VT_EMULATED_CAMERAS (and CEmulatedBus::MakeCamera) can name.
struct SModelRow
{
    const char* name; // compared without regard to case
    std::unique_ptr<IEmulatedModel> (*create)(const std::string& serial);
    // The monochrome variant; null when the model has none.
    std::unique_ptr<IEmulatedModel> (*createMono)(const std::string& serial);
};

std::span<const SModelRow> ModelTable();
// Null for an unknown model, or a monochrome variant the model does not have.
std::unique_ptr<IEmulatedModel> CreateModel(const std::string& name, const std::string& serial,
                                            bool mono = false);

} // namespace Vt::Kelvane::Emulated
