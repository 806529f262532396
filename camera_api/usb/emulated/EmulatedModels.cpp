#include "EmulatedModels.h"

#include <strings.h>

#include "CQ7Q14Model.h"
#include "CQ40Model.h"
#include "CTestModel.h"

namespace Vt::Kelvane::Emulated {

namespace {

std::unique_ptr<IEmulatedModel> CreateTest(const std::string& serial)
{
    return std::make_unique<CTestModel>(serial);
}

std::unique_ptr<IEmulatedModel> CreateQ40(const std::string& serial)
{
    return std::make_unique<CQ40Model>(serial);
}

// The emulated Q7 and Q14 come up with their FPGA configured, so that they open without a
// bit-stream file.
std::unique_ptr<IEmulatedModel> CreateQ7(const std::string& serial)
{
    SQ7Q14Config config;
    config.pixelX = 640;
    config.pixelY = 484;
    config.fpgaConfigured = true;
    return std::make_unique<CQ7Q14Model>(serial, config);
}

std::unique_ptr<IEmulatedModel> CreateQ14(const std::string& serial)
{
    SQ7Q14Config config;
    config.q14 = true;
    config.productId = 0x0C01;
    config.pixelX = 640;
    config.pixelY = 484;
    config.fpgaConfigured = true;
    return std::make_unique<CQ7Q14Model>(serial, config);
}

// The camera models add their rows here.
constexpr SModelRow kModels[] = {
    {"TEST", &CreateTest},
    {"Q40", &CreateQ40},
    {"Q7", &CreateQ7},
    {"Q14", &CreateQ14},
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
