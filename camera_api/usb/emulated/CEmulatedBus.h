#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CEmulatedCamera.h"
#include "usb/IUsbBus.h"

namespace Vt::Kelvane::Emulated {

// The emulated backend: the cameras attached to it, behind IUsbBus. Attach and Detach are the
// test's hands; a camera's plug events reach the hot-plug handler.
class CEmulatedBus final : public Usb::IUsbBus
{
public:
    CEmulatedBus() = default;
    ~CEmulatedBus() override;
    CEmulatedBus(const CEmulatedBus&) = delete;
    CEmulatedBus& operator=(const CEmulatedBus&) = delete;

    // The process's emulated bus: at first use it attaches the cameras VT_EMULATED_CAMERAS lists.
    static CEmulatedBus& Process();
    // A camera of a model of the model table (EmulatedModels.h) with its serial, mono for its
    // monochrome variant; null for an unknown model or variant.
    static std::shared_ptr<CEmulatedCamera> MakeCamera(const std::string& model,
                                                       const std::string& serial,
                                                       bool mono = false);

    // Attaches the cameras VT_EMULATED_CAMERAS lists (malformed entries, unknown models and a
    // camera listed twice are logged and skipped); answers how many.
    unsigned AttachFromSettings();
    // Attaching plugs the camera in; detaching unplugs it and forgets it.
    void Attach(std::shared_ptr<CEmulatedCamera> camera);
    void Detach(const std::shared_ptr<CEmulatedCamera>& camera);
    std::vector<std::shared_ptr<CEmulatedCamera>> Cameras() const;
    bool IsEmpty() const;

    unsigned Count() override;
    bool Describe(unsigned index, Usb::SUsbDeviceInfo* info) override;
    std::unique_ptr<Usb::IUsbDevice> Open(unsigned index,
                                          Usb::EUsbResult::ID* result = nullptr) override;
    void SetHotplugHandler(HotplugHandler handler) override;

private:
    void OnPlug(bool arrived, const Usb::SUsbDeviceInfo& device);

    mutable std::mutex m_xLock;
    std::vector<std::shared_ptr<CEmulatedCamera>> m_vCameras;  // guarded by m_xLock
    std::vector<std::shared_ptr<CEmulatedCamera>> m_vSnapshot; // the last Count; m_xLock
    std::mutex m_xHandlerLock;
    HotplugHandler m_fnHandler; // guarded by m_xHandlerLock
};

} // namespace Vt::Kelvane::Emulated
