#pragma once

#include <cstdint>
#include <vector>

namespace Vt::Kelvane {

// A hue, saturation and value look-up table as a 3D texture. Only the identity table exists:
// one entry (0, 1, 1), that is no hue shift and saturation and value scaled by 1.
class CHsvLut
{
public:
    CHsvLut();

    // Creates the 3D texture (the context must be current); throws std::runtime_error
    // "unable to create 3D Texture", with no texture left, on a GL error.
    void CreateTexture();
    uint32_t GetTexture() const { return m_uiTexture; }
    // Hands the texture name over for deletion on the GL thread and forgets it.
    uint32_t TakeTexture();

private:
    int32_t m_iHueSize;
    int32_t m_iSaturationSize;
    int32_t m_iValueSize;
    std::vector<float> m_vEntries; // hue, saturation, value per entry
    uint32_t m_uiTexture = 0;
};

} // namespace Vt::Kelvane
