/*
 * Connects the framework's discovery and status events to a native device class.
 * GeneralDeviceConnector forwards DiscoverDevices and Release to that class's static Discover and
 * Release. It passes a native delegate whose function and user data route the class's status
 * messages back through OnNativeStatusMessage to every handler the framework has added. Handlers
 * are kept in a map under increasing tokens, which RemoveStatusMessage uses to detach them. The
 * USB-GigE connectors only fix the connector type, and DeviceDriver names the driver and declares
 * the two factories that hand out the connector and the device objects.
 */
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "CameraUSBGigE.h"
#include "NativeDelegate.h"
#include "Vt/Imagora/CameraException.h"
#include "Vt/Imagora/IDeviceConnector.h"
#include "Vt/Imagora/IDeviceDriver.h"

namespace Vt::Camera::NET {

// A connector that discovers the cameras of one native device class and raises their status
// messages as its StatusMessage event.
template <class NativeDevice>
class GeneralDeviceConnector : public Imagora::IDeviceConnector
{
public:
    GeneralDeviceConnector()
        : m_xNativeDelegate([this](Nubra::EStatusSource::ID source,
                                   Nubra::EStatusMessage::ID message, const char* sourceName,
                                   const char* text, int value, void* userData) {
              OnNativeStatusMessage(source, message, sourceName, text, value, userData);
          })
    {
    }

    // A failed discovery or an exception becomes a CameraException carrying the error text. The
    // device count is stored only after a success, so a failure leaves the previous count in
    // place.
    int DiscoverDevices() override
    {
        int count = 0;
        Core::CVtString errorText;
        bool found = false;
        try {
            found = NativeDevice::Discover(&count, &errorText, m_xNativeDelegate.NativeFunction(),
                                           m_xNativeDelegate.UserData());
        } catch (const std::exception& error) {
            errorText = error.what();
        } catch (...) {
            errorText = "Unknown exception";
        }
        if (!found)
            throw Imagora::CameraException(std::string("Error discovering devices: ") +
                                           errorText.ToCString());
        m_iDeviceCount = count;
        return count;
    }
    // Exceptions are swallowed, so a release never fails toward the framework.
    void Release() override
    {
        try {
            NativeDevice::Release(m_xNativeDelegate.NativeFunction(),
                                  m_xNativeDelegate.UserData());
        } catch (...) {
        }
    }
    Core::CVtString ConnectorName() const override
    {
        return Imagora::ConnectorTypeName(m_eDeviceConnector);
    }
    int DeviceCount() const override { return m_iDeviceCount; }
    Imagora::EConnectorType::ID Type() const override { return m_eDeviceConnector; }
    void SetType(Imagora::EConnectorType::ID type) override { m_eDeviceConnector = type; }
    // Tokens start at 1 and grow by one per handler, so each stays unique for the connector's
    // lifetime. The handler is called for every later status message until its token is removed.
    int AddStatusMessage(Nubra::StatusMessageHandler handler) override
    {
        m_mHandlers.emplace(++m_iLastToken, std::move(handler));
        return m_iLastToken;
    }
    void RemoveStatusMessage(int token) override { m_mHandlers.erase(token); }

    // Raises StatusMessage; dropped when no handler is attached. The user data stay behind.
    void OnNativeStatusMessage(Nubra::EStatusSource::ID source, Nubra::EStatusMessage::ID message,
                               const char* sourceName, const char* text, int value, void*)
    {
        // The text arguments are copied once per message and handed to the handlers in token
        // order; null handlers are skipped.
        const Core::CVtString name(sourceName), message_text(text);
        for (const auto& [token, handler] : m_mHandlers)
            if (handler)
                handler(source, message, name, message_text, value);
    }

private:
    int m_iDeviceCount = 0;
    Imagora::EConnectorType::ID m_eDeviceConnector = Imagora::EConnectorType::Unknown;
    Vt::NET::NativeDelegate m_xNativeDelegate;
    std::map<int, Nubra::StatusMessageHandler> m_mHandlers;
    int m_iLastToken = 0;
};

template <class NativeDevice>
class USBGigEDeviceConnector : public GeneralDeviceConnector<NativeDevice>
{
public:
    USBGigEDeviceConnector() { this->SetType(Imagora::EConnectorType::USBGigE); }
};

} // namespace Vt::Camera::NET

namespace Vt::Camera::Orvel::NET {

// The plug-in's one connector.
class USBGigEDeviceConnector final : public Camera::NET::USBGigEDeviceConnector<CameraUSBGigE>
{
public:
    USBGigEDeviceConnector() { SetType(Imagora::EConnectorType::USBGigE); }
};

// The plug-in's driver: its name, one connector, and a device object per camera.
class DeviceDriver final : public Imagora::IDeviceDriver
{
public:
    // Initialize and ReleaseDriver do nothing: the camera API's driver is brought up and given
    // back through the connector's Discover and Release.
    void Initialize() override {}
    void ReleaseDriver() override {}
    Core::CVtString DriverName() const override { return "Orvel"; }
    Imagora::EDriverType::ID DriverType() const override { return Imagora::EDriverType::Camera; }
    std::vector<std::unique_ptr<Imagora::IDeviceConnector>> GetDeviceConnectors() override;
    INativeDevice* CreateNativeDevice(Imagora::IDeviceConnector& connector) override;
};

} // namespace Vt::Camera::Orvel::NET
