#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "Vt/CVtArrayBase.h"
#include "Vt/CVtException.h"
#include "Vt/CVtOutOfMemoryException.h"
#include "Vt/Interop/Runtime30/IMemory2D.h"

namespace Vt {

using Interop::Runtime30::IMemory2D;
using Interop::Runtime30::IMemory2DAccess;

// The comparison precision of a matrix's values; set at construction, read by nothing yet.
template <class T> class CVtValuePrecision
{
public:
    CVtValuePrecision() : m_precision(static_cast<T>(0.000001)) {}

    T GetPrecision() const { return m_precision; }

protected:
    T m_precision;
};

// Rows, columns and the address of the first element, which lie row by row: element (r, c) is
// at index r x columns + c.
template <class T> class CVtMatrixBase : public CVtValuePrecision<T>
{
public:
    CVtMatrixBase() = default;
    virtual ~CVtMatrixBase() = default;
    CVtMatrixBase(const CVtMatrixBase&) = delete;
    CVtMatrixBase& operator=(const CVtMatrixBase&) = delete;

protected:
    size_t m_nRows = 0;
    size_t m_nColumns = 0;
    T* m_pElements = nullptr;
};

namespace Detail {
template <class T> struct SMatrixNames;
template <> struct SMatrixNames<float>
{
    static constexpr const char* kResize = "Vt::CVtMatrix<float>::Resize";
    static constexpr const char* kCopyFrom = "Vt::CVtMatrix<float>::CopyFrom";
};
} // namespace Detail

// A two-dimensional block of rows x columns values in a growable array. Once it has storage,
// the element pointer stays set: emptying it keeps the storage block. Not copyable; assignment
// copies the dimensions and the values.
//
// Failures: Resize throws CVtOutOfMemoryException ("Error resizing matrix:" and the failure's
// text); New, SetDimensions, CopyFrom and assignment let std::bad_alloc propagate. Both leave
// the matrix 0 x 0. A rows x columns product beyond what the storage can hold (including one
// that overflows size_t) is such a failure and never allocates. The allocator is a parameter
// only so tests can make allocation fail.
template <class T, class Alloc = std::allocator<T>>
class CVtMatrix : public CVtMatrixBase<T>, public IMemory2D
{
public:
    using Names = Detail::SMatrixNames<T>;
    static constexpr const char* kFile = "vtmatrix";

    CVtMatrix() = default;
    ~CVtMatrix() override = default;
    CVtMatrix(const CVtMatrix&) = delete;

    // Copies source's dimensions and values. A source without storage makes this matrix 0 x 0
    // (keeping its storage block, if it has one).
    CVtMatrix& operator=(const CVtMatrix& source)
    {
        if (&source == this)
            return *this;
        if (source.m_pElements == nullptr) {
            if (this->m_pElements != nullptr) {
                m_storage.clear();
                this->m_nRows = 0;
                this->m_nColumns = 0;
            }
            return *this;
        }
        if (source.m_nRows != this->m_nRows || source.m_nColumns != this->m_nColumns)
            SetDimensions(source.m_nRows, source.m_nColumns);
        const size_t count = this->m_nRows * this->m_nColumns;
        if (count > 0)
            std::memcpy(this->m_pElements, source.m_pElements, count * sizeof(T));
        return *this;
    }

    size_t GetElementSize() const override { return sizeof(T); }
    void GetDimensions(size_t& rows, size_t& columns) const override
    {
        rows = this->m_nRows;
        columns = this->m_nColumns;
    }
    const void* GetDataPtr() const override { return this->m_pElements; }
    void* GetDataPtr() override { return this->m_pElements; }
    bool IsValid() const override { return this->m_pElements != nullptr; }

    void New(size_t rows, size_t columns) override { SetDimensions(rows, columns); }

    // Keeps every element by its (row, column) position; added elements are zero.
    void Resize(size_t rows, size_t columns) override
    {
        const size_t oldRows = this->m_nRows;
        const size_t oldColumns = this->m_nColumns;
        this->m_nRows = rows;
        this->m_nColumns = columns;
        if (rows == oldRows && columns == oldColumns)
            return;
        try {
            if (oldRows == 0 || oldColumns == 0) {
                m_storage.resize(_ElementCount(rows, columns));
            } else if (rows == 0 || columns == 0) {
                this->m_nRows = 0;
                this->m_nColumns = 0;
                m_storage.clear();
            } else {
                std::vector<T, Alloc> fresh(_ElementCount(rows, columns), T(0),
                                            m_storage.get_allocator());
                const size_t keptRows = std::min(oldRows, rows);
                const size_t keptColumns = std::min(oldColumns, columns);
                for (size_t r = 0; r < keptRows; ++r)
                    std::memcpy(fresh.data() + r * columns, m_storage.data() + r * oldColumns,
                                keptColumns * sizeof(T));
                m_storage.swap(fresh);
            }
        } catch (const std::bad_alloc& e) {
            _ThrowResizeFailure(e.what());
        } catch (const std::length_error& e) {
            _ThrowResizeFailure(e.what());
        }
        this->m_pElements = m_storage.data();
    }

    void Delete() override { SetDimensions(0, 0); }

    void Reset() override
    {
        const size_t count = this->m_nRows * this->m_nColumns;
        if (count > 0)
            std::fill_n(this->m_pElements, count, T(0));
    }

    // Takes the dimensions and the values of source, which may be this matrix or view part of
    // its storage.
    void CopyFrom(const IMemory2DAccess* source) override
    {
        if (source == nullptr)
            VT_THROW(kFile, Names::kCopyFrom, "Invalid memory interface pointer");
        if (source->GetElementSize() != sizeof(T))
            VT_THROW(kFile, Names::kCopyFrom, "cannot copy Memory2D, elementSize is different");
        size_t rows = 0;
        size_t columns = 0;
        source->GetDimensions(rows, columns);
        const void* from = source->GetDataPtr();
        const bool hasElements = rows != 0 && columns != 0;
        // A block that claims elements must give their address.
        if (hasElements && from == nullptr)
            VT_THROW(kFile, Names::kCopyFrom, "Invalid memory interface pointer");
        if (hasElements && from == this->m_pElements && rows == this->m_nRows &&
            columns == this->m_nColumns)
            return; // a copy of itself
        std::vector<T, Alloc> view(m_storage.get_allocator());
        if (hasElements && _Fits(rows, columns)) {
            const size_t count = rows * columns;
            if (Detail::RangesOverlap(from, count * sizeof(T), m_storage.data(),
                                      m_storage.capacity() * sizeof(T))) {
                // The source views this matrix's own storage, which resizing may move.
                try {
                    view.assign(static_cast<const T*>(from), static_cast<const T*>(from) + count);
                } catch (...) {
                    this->m_nRows = 0;
                    this->m_nColumns = 0;
                    throw;
                }
                from = view.data();
            }
        }
        // Dimensions whose product does not fit fail here, before anything is written.
        SetDimensions(rows, columns);
        if (hasElements)
            std::memcpy(this->m_pElements, from, rows * columns * sizeof(T));
    }

    // Stores the dimensions and resizes the storage to rows x columns values: the first values
    // keep their storage order, added values are zero, and shrinking keeps the storage block.
    void SetDimensions(size_t rows, size_t columns)
    {
        this->m_nRows = rows;
        this->m_nColumns = columns;
        try {
            m_storage.resize(_ElementCountOrBadAlloc(rows, columns));
        } catch (...) {
            this->m_nRows = 0;
            this->m_nColumns = 0;
            throw;
        }
        this->m_pElements = m_storage.data();
    }

private:
    // True when the storage can hold rows x columns values; the product does not overflow then.
    bool _Fits(size_t rows, size_t columns) const
    {
        return columns == 0 || rows <= m_storage.max_size() / columns;
    }

    // rows x columns, or std::length_error when the storage cannot hold that many values.
    size_t _ElementCount(size_t rows, size_t columns) const
    {
        if (!_Fits(rows, columns))
            throw std::length_error("matrix dimensions exceed the addressable size");
        return rows * columns;
    }

    // rows x columns, or the standard allocation failure when the storage cannot hold that many.
    size_t _ElementCountOrBadAlloc(size_t rows, size_t columns) const
    {
        if (!_Fits(rows, columns))
            throw std::bad_array_new_length();
        return rows * columns;
    }

    [[noreturn]] void _ThrowResizeFailure(const char* reason)
    {
        this->m_nRows = 0;
        this->m_nColumns = 0;
        CVtString message("Error resizing matrix:");
        message << reason;
        throw CVtOutOfMemoryException(message, kFile, Names::kResize, __LINE__);
    }

    std::vector<T, Alloc> m_storage;
};

extern template class CVtMatrix<float>;

} // namespace Vt
