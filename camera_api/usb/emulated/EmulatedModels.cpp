/*
 * Maps model names to factories. A constant table gives each model a colour creator and an
 * optional monochrome one. CreateModel searches the table by name without regard to case and calls
 * the creator of the first matching row.
 */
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
template <bool Q14, bool Colour = true>
std::unique_ptr<IEmulatedModel> CreateQ7Q14(const std::string& serial)
{
    // Both models use 640 x 484 lines; Colour false clears the EEPROM colour flag for the
    // monochrome rows.
    SQ7Q14Config config;
    config.q14 = Q14;
    config.productId = Q14 ? 0x0C01 : 0x0401;
    config.pixelX = 640;
    config.pixelY = 484;
    config.fpgaConfigured = true;
    config.color = Colour ? 1 : 0;
    return std::make_unique<CQ7Q14Model>(serial, config);
}

// The camera models add their rows here.
constexpr SModelRow kModels[] = {
    {"TEST", &CreateTest, nullptr},
    {"Q40", &CreateQ40, nullptr},
    {"Q7", &CreateQ7Q14<false>, &CreateQ7Q14<false, false>},
    {"Q14", &CreateQ7Q14<true>, &CreateQ7Q14<true, false>},
};

} // namespace

std::span<const SModelRow> ModelTable()
{
    return kModels;
}

std::unique_ptr<IEmulatedModel> CreateModel(const std::string& name, const std::string& serial,
                                            bool mono)
{
    for (const SModelRow& row : kModels)
        if (strcasecmp(row.name, name.c_str()) == 0) {
            // A monochrome request on a row without createMono yields null rather than the colour
            // model. A later row with the same name is never reached.
            const auto create = mono ? row.createMono : row.create;
            return create ? create(serial) : nullptr;
        }
    return nullptr;
}

} // namespace Vt::Kelvane::Emulated
