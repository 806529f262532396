/*
 * Tracks, per camera pointer, the write-only settings each camera last accepted. When an advanced
 * window asks, it merges them with what the camera can read back. Each Send overload writes to the
 * camera first and records the value only when SetProperty succeeds, so a refused value never
 * reaches the map. Opened clears the high-speed flag, since opening turns that mode off. Held
 * combines the recorded values, or the start values, with live reads of transfer mode, burst count
 * and bit depth.
 */
#include "HeldSettings.h"

#include "Vt/Kelvane/EImageTransferMode.h"

namespace Vt::KelvaneView {

using Kelvane::IDevice;
using P = Kelvane::ECamProperty;

bool CSentSettings::Send(IDevice* camera, P::ID id, int value)
{
    if (camera == nullptr || !camera->SetProperty(id, value))
        return false;
    // operator[] creates the entry with start values on a camera's first accepted send. A camera
    // that never accepted anything has no entry.
    SSentSettings& sent = m_mSent[camera];
    switch (id) {
    case P::ShutterOpen: sent.shutterOpen = value != 0; break;
    case P::TestPattern: sent.testPattern = value != 0; break;
    case P::OISMode: sent.oisMode = value; break;
    case P::HighSpeedMode: sent.highSpeed = value != 0; break;
    // Other properties are sent to the camera but not recorded.
    default: break;
    }
    return true;
}

bool CSentSettings::Send(IDevice* camera, P::ID id, double value)
{
    if (camera == nullptr || !camera->SetProperty(id, value))
        return false;
    SSentSettings& sent = m_mSent[camera];
    if (id == P::DenoiseSigmaR)
        sent.sigmaR = value;
    else if (id == P::DenoiseSigmaS)
        sent.sigmaS = value;
    return true;
}

bool CSentSettings::Send(IDevice* camera, P::ID id, int first, int second)
{
    if (camera == nullptr || !camera->SetProperty(id, first, second))
        return false;
    if (id == P::OISPosition) {
        SSentSettings& sent = m_mSent[camera];
        sent.oisX = first;
        sent.oisY = second;
    }
    return true;
}

void CSentSettings::Opened(const IDevice* camera)
{
    // A camera with no entry is left without one; its start values already have high-speed off.
    if (const auto found = m_mSent.find(camera); found != m_mSent.end())
        found->second.highSpeed = false;
}

SHeldSettings CSentSettings::Held(IDevice* camera) const
{
    SHeldSettings held;
    if (camera == nullptr)
        return held;
    if (const auto found = m_mSent.find(camera); found != m_mSent.end())
        held.sent = found->second;
    // A failed read leaves the start value.
    const auto read = [camera](P::ID id, int fallback) {
        int value = fallback;
        return camera->GetProperty(id, &value) ? value : fallback;
    };
    using Kelvane::EImageTransferMode;
    // A failed read falls back to texture mode, so ramTransfer is then false. Bit depth falls back
    // to 8, so tenBit is then false.
    held.ramTransfer = read(P::ImageTransferMode, int(EImageTransferMode::Texture)) ==
                       int(EImageTransferMode::Memory);
    held.burstCount = read(P::BurstCount, 0);
    held.tenBit = read(P::BitDepth, 8) == 10;
    return held;
}

} // namespace Vt::KelvaneView
