#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "device/tests/TModelStubs.h"
#include "device/CKelvaneDeviceUSB.h"
#include "device/DeviceFactory.h"

namespace Vt::Kelvane::Testing {

// A camera object for discovery tests: the USB camera class without a model. The factory rows
// it registers record which model each product id was given; the live set shows which camera
// objects exist (by their IDevice part).
class CTestCamera final : public TModelStubs<CKelvaneDeviceUSB>
{
public:
    CTestCamera(std::unique_ptr<Usb::IUsbDevice> device, EDeviceModel::ID model)
        : TModelStubs(std::move(device)), m_eModel(model)
    {
        const std::lock_guard lock(Lock());
        Live().insert(static_cast<IDevice*>(this));
    }
    ~CTestCamera() override
    {
        const std::lock_guard lock(Lock());
        Live().erase(static_cast<IDevice*>(this));
    }

    EDeviceModel::ID Model() const { return m_eModel; }
    uint16_t ProductId() const { return m_pxUsbDevice ? m_pxUsbDevice->ProductId() : 0; }
    CKelvaneCore* Core() const { return m_pxCore; }

    static bool IsLive(const IDevice* camera)
    {
        const std::lock_guard lock(Lock());
        return Live().contains(camera);
    }
    static size_t LiveCount()
    {
        const std::lock_guard lock(Lock());
        return Live().size();
    }

    template <EDeviceModel::ID Model>
    static std::unique_ptr<CKelvaneDevice> Make(std::unique_ptr<Usb::IUsbDevice> device)
    {
        return std::make_unique<CTestCamera>(std::move(device), Model);
    }

    // Registers the test camera for every model while it lives.
    struct SRegistration
    {
        SRegistration()
        {
            SetDeviceConstructor(EDeviceModel::Q7, &Make<EDeviceModel::Q7>);
            SetDeviceConstructor(EDeviceModel::Q40, &Make<EDeviceModel::Q40>);
            SetDeviceConstructor(EDeviceModel::Q14, &Make<EDeviceModel::Q14>);
        }
        ~SRegistration()
        {
            for (auto model : {EDeviceModel::Q7, EDeviceModel::Q40, EDeviceModel::Q14})
                SetDeviceConstructor(model, nullptr);
        }
    };

    bool Open() override { return _TakeUsbObjects(); }
    bool StartStream(ECamTriggerMode::ID) override { return false; }
    bool StopStream() override { return false; }
    const char* GetName() override { return "test camera"; }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::set<const IDevice*>& Live()
    {
        static std::set<const IDevice*> live;
        return live;
    }

    EDeviceModel::ID m_eModel;
};

} // namespace Vt::Kelvane::Testing
