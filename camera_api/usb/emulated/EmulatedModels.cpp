#include "EmulatedModels.h"

#include <strings.h>

#include "CTestModel.h"

namespace Vt::Kelvane::Emulated {

namespace {

std::unique_ptr<IEmulatedModel> CreateTest(const std::string& serial)
{
    return std::make_unique<CTestModel>(serial);
}

// The camera models add their rows here.
constexpr SModelRow kModels[] = {
    {"TEST", &CreateTest},
};

} // namespace

std::span<const SModelRow> ModelTable()
{
    return kModels;
}

std::unique_ptr<IEmulatedModel> CreateModel(const std::string& name, const std::string& serial)
{
    for (const SModelRow& row : kModels)
        if (strcasecmp(row.name, name.c_str()) == 0)
            return row.create(serial);
    return nullptr;
}

} // namespace Vt::Kelvane::Emulated
