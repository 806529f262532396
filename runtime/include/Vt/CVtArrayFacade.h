#pragma once

#include <memory>
#include <string>
#include <utility>

#include "Vt/CVtArrayBase.h"

namespace Vt::Detail {

// What the typed arrays share: one owned CVtArrayBase<T> to which every operation is forwarded.
// Names gives the class name and the source file base name for the texts of the exceptions.
// An array whose implementation was moved away throws "Nullptr --> Object not initialized" from
// every operation except IsValid, which answers false.
template <class T, class Names> class CVtArrayFacade : public IMemory
{
public:
    using Impl = CVtArrayBase<T>;

    CVtArrayFacade() : m_pImpl(std::make_unique<Impl>()) {}
    ~CVtArrayFacade() override = default;

    // Not copyable: a copy would share or double-delete the implementation.
    CVtArrayFacade(const CVtArrayFacade&) = delete;
    CVtArrayFacade& operator=(const CVtArrayFacade&) = delete;
    // Moving hands over the implementation; the source is left without one.
    CVtArrayFacade(CVtArrayFacade&& other) noexcept : m_pImpl(std::move(other.m_pImpl)) {}
    CVtArrayFacade& operator=(CVtArrayFacade&& other) noexcept
    {
        if (&other != this)
            m_pImpl = std::move(other.m_pImpl);
        return *this;
    }

    size_t GetElementSize() const override { return _Get("GetElementSize").GetElementSize(); }
    size_t Length() const override { return _Get("Length").Length(); }
    const void* GetDataPtr() const override { return _Get("GetDataPtr").GetDataPtr(); }
    void* GetDataPtr() override { return _Get("GetDataPtr").GetDataPtr(); }
    bool IsValid() const override { return m_pImpl != nullptr && m_pImpl->IsValid(); }
    void New(size_t count) override { _Get("New").New(count); }
    void Resize(size_t count) override { _Get("Resize").Resize(count); }
    void Delete() override { _Get("Delete").Delete(); }
    void Reset() override { _Get("Reset").Reset(); }
    void CopyFrom(const IMemoryAccess* source) override { _Get("CopyFrom").CopyFrom(source); }

protected:
    // A deep copy of other's elements; other without implementation throws, naming operation.
    CVtArrayFacade(const CVtArrayFacade& other, const char* operation)
    {
        if (other.m_pImpl == nullptr)
            _ThrowNotInitialized(operation);
        auto impl = std::make_unique<Impl>();
        impl->CopyFrom(other.m_pImpl.get());
        m_pImpl = std::move(impl);
    }

private:
    [[noreturn]] static void _ThrowNotInitialized(const char* operation)
    {
        const std::string function = std::string("Vt::") + Names::kClass + "::" + operation;
        VT_THROW(Names::kFile, function.c_str(), "Nullptr --> Object not initialized");
    }

    Impl& _Get(const char* operation) const
    {
        if (m_pImpl == nullptr)
            _ThrowNotInitialized(operation);
        return *m_pImpl;
    }

    std::unique_ptr<Impl> m_pImpl;
};

} // namespace Vt::Detail
