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
};

std::span<const SModelRow> ModelTable();
std::unique_ptr<IEmulatedModel> CreateModel(const std::string& name, const std::string& serial);

} // namespace Vt::Kelvane::Emulated
