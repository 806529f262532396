/*
 * Checks the float matrix through its two-dimensional memory interface, using small helpers that
 * read dimensions, address, validity and values only through that interface. A fake read-only
 * block stands in for foreign sources, so copies can be tried with other element sizes, a null
 * address, huge dimensions or a view into the matrix's own storage. Failure tests compare the
 * exception chain by type name, message, function and file tag, and each failed resize or
 * allocation checked here must leave a usable 0 x 0 matrix. A byte-limited allocator makes real
 * allocations fail.
 */
#include "Vt/CVtMatrix.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/CVtOutOfMemoryException.h"
#include "Vt/Testing/CLimitedAllocator.h"
#include "Vt/Testing/ExceptionText.h"

using Vt::CVtMatrix;
using Vt::IMemory2D;
using Vt::IMemory2DAccess;
using Vt::Testing::CatchChain;
using Vt::Testing::CLimitedAllocator;
using Vt::Testing::SThrown;

namespace {

using Matrix = CVtMatrix<float>;
using Values = std::vector<float>;

// A read-only two-dimensional block with whatever element size, dimensions and address a test
// gives it.
class CFakeBlock2D : public IMemory2DAccess
{
public:
    // Keeps the values as given, with no check, so a test can declare a size or dimensions that
    // disagree with the memory behind the address.
    CFakeBlock2D(size_t elementSize, size_t first, size_t second, const void* data)
        : m_elementSize(elementSize), m_first(first), m_second(second), m_pData(data)
    {
    }
    ~CFakeBlock2D() override = default;

    size_t GetElementSize() const override { return m_elementSize; }
    void GetDimensions(size_t& first, size_t& second) const override
    {
        first = m_first;
        second = m_second;
    }
    const void* GetDataPtr() const override { return m_pData; }
    // Validity depends on the address alone, so 0 x 0 with an address is valid and 2 x 2 without
    // one is not.
    bool IsValid() const override { return m_pData != nullptr; }

private:
    size_t m_elementSize;
    size_t m_first;
    size_t m_second;
    const void* m_pData;
};

// Rows and columns as one value that gtest can compare in a single expectation and print on a
// mismatch.
struct SDims
{
    size_t rows;
    size_t columns;
    bool operator==(const SDims&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SDims& d)
{
    return os << d.rows << " x " << d.columns;
}

SDims Dims(const IMemory2DAccess& m)
{
    // Starts at 99 x 99 so that a GetDimensions which leaves either output untouched shows up as
    // 99 instead of passing by chance.
    SDims d{99, 99};
    m.GetDimensions(d.rows, d.columns);
    return d;
}

// The rows x columns values of a float block in storage order.
Values Elements(const IMemory2DAccess& m)
{
    const SDims d = Dims(m);
    const auto* first = static_cast<const float*>(m.GetDataPtr());
    // Without storage or with a zero dimension there is nothing to read, so the null address is
    // never dereferenced; otherwise a 2 x 3 block yields six floats.
    if (first == nullptr || d.rows == 0 || d.columns == 0)
        return {};
    return Values(first, first + d.rows * d.columns);
}

// A rows x columns matrix holding 0, 1, 2, ... in storage order.
template <class M> void FillCounting(M& m, size_t rows, size_t columns)
{
    // New sets the dimensions first, so the loop fills exactly rows * columns floats; for 2 x 3,
    // row 0 is 0 1 2 and row 1 is 3 4 5.
    m.New(rows, columns);
    auto* first = static_cast<float*>(m.GetDataPtr());
    for (size_t i = 0; i < rows * columns; ++i)
        first[i] = static_cast<float>(i);
}

// Expects exactly one out-of-memory message whose text follows the prefix directly, raised by
// Resize in the matrix file. The ASSERTs return only from this helper, so the calling test goes
// on.
void ExpectResizeFailure(const SThrown& thrown)
{
    ASSERT_TRUE(thrown.thrown);
    ASSERT_EQ(thrown.messages.size(), 1u);
    EXPECT_EQ(thrown.typeName, "Vt.OutOfMemoryException");
    const std::string prefix = "Error resizing matrix:";
    EXPECT_EQ(thrown.messages[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(thrown.messages[0].size(), prefix.size()) << "no failure text after the prefix";
    EXPECT_NE(thrown.messages[0][prefix.size()], ' ');
    EXPECT_EQ(thrown.functions[0], "Vt::CVtMatrix<float>::Resize");
    EXPECT_EQ(thrown.files[0], "vtmatrix");
}

TEST(CVtMatrix, StartsEmptyWithoutStorage)
{
    const Matrix m;
    // A default matrix owns no storage: 0 x 0, null address and invalid, with an element size of
    // sizeof(float).
    EXPECT_EQ(Dims(m), (SDims{0, 0}));
    EXPECT_EQ(m.GetDataPtr(), nullptr);
    EXPECT_FALSE(m.IsValid());
    EXPECT_EQ(m.GetElementSize(), 4u);
    EXPECT_FLOAT_EQ(m.GetPrecision(), 0.000001f);
}

TEST(CVtMatrix, IsNotCopyConstructibleButAssignable)
{
    // Checked at compile time: copying works only by assignment into an existing matrix, and the
    // matrix can be used wherever either base or the memory interface is expected.
    static_assert(!std::is_copy_constructible_v<Matrix>);
    static_assert(std::is_copy_assignable_v<Matrix>);
    static_assert(std::is_base_of_v<IMemory2D, Matrix>);
    static_assert(std::is_base_of_v<Vt::CVtMatrixBase<float>, Matrix>);
    static_assert(std::is_base_of_v<Vt::CVtValuePrecision<float>, Matrix>);
    SUCCEED();
}

TEST(CVtMatrix, NewGivesZerosAndDimensionsInOrder)
{
    Matrix m;
    m.New(2, 3);
    EXPECT_EQ(Dims(m), (SDims{2, 3}));
    EXPECT_TRUE(m.IsValid());
    EXPECT_EQ(Elements(m), Values(6, 0.0f));
    const Matrix& constM = m;
    // The const and non-const GetDataPtr must give the same address.
    EXPECT_EQ(static_cast<const void*>(m.GetDataPtr()), constM.GetDataPtr());
}

TEST(CVtMatrix, ResizeKeepsElementsByPosition)
{
    Matrix m;
    FillCounting(m, 2, 3);
    // Resize keeps each element at its (row, column): from 0 1 2 / 3 4 5, the 3 x 2 result is 0 1
    // / 3 4 / 0 0.
    m.Resize(3, 2);
    EXPECT_EQ(Dims(m), (SDims{3, 2}));
    EXPECT_EQ(Elements(m), (Values{0, 1, 3, 4, 0, 0}));

    FillCounting(m, 2, 3);
    // Growing both dimensions pads each row with a zero column and adds a zero row: 0 1 2 0 / 3 4
    // 5 0 / 0 0 0 0.
    m.Resize(3, 4);
    EXPECT_EQ(Elements(m), (Values{0, 1, 2, 0, 3, 4, 5, 0, 0, 0, 0, 0}));

    FillCounting(m, 3, 3);
    // Shrinking keeps the top-left corner: from 0 1 2 / 3 4 5 / 6 7 8 only 0 1 / 3 4 remain.
    m.Resize(2, 2);
    EXPECT_EQ(Elements(m), (Values{0, 1, 3, 4}));
    m.Resize(1, 1);
    EXPECT_EQ(Elements(m), (Values{0}));
}

TEST(CVtMatrix, SetDimensionsKeepsStorageOrder)
{
    Matrix m;
    FillCounting(m, 2, 3);
    // Unlike Resize, SetDimensions reinterprets the same flat values, so 2 x 3 becomes 3 x 2 as 0
    // 1 / 2 3 / 4 5; growing to eight appends zeros.
    m.SetDimensions(3, 2);
    EXPECT_EQ(Dims(m), (SDims{3, 2}));
    EXPECT_EQ(Elements(m), (Values{0, 1, 2, 3, 4, 5}));

    m.SetDimensions(2, 4);
    EXPECT_EQ(Elements(m), (Values{0, 1, 2, 3, 4, 5, 0, 0}));
    // Shrinking keeps the storage block.
    const void* storage = m.GetDataPtr();
    m.SetDimensions(1, 2);
    EXPECT_EQ(Elements(m), (Values{0, 1}));
    EXPECT_EQ(m.GetDataPtr(), storage);
}

TEST(CVtMatrix, ResizeToTheSameDimensionsChangesNothing)
{
    Matrix m;
    FillCounting(m, 2, 3);
    const void* storage = m.GetDataPtr();
    m.Resize(2, 3);
    EXPECT_EQ(Dims(m), (SDims{2, 3}));
    EXPECT_EQ(m.GetDataPtr(), storage);
    EXPECT_EQ(Elements(m), (Values{0, 1, 2, 3, 4, 5}));
}

TEST(CVtMatrix, ResizeWithAZeroDimension)
{
    Matrix m;
    FillCounting(m, 2, 3);
    // With existing storage, a zero dimension collapses both to 0 and keeps the block, so the
    // matrix stays valid; without storage, 0 x 5 is recorded as asked.
    m.Resize(0, 5);
    EXPECT_EQ(Dims(m), (SDims{0, 0}));
    EXPECT_TRUE(m.IsValid());

    Matrix empty;
    empty.Resize(0, 5);
    EXPECT_EQ(Dims(empty), (SDims{0, 5}));
    // From 0 x 5, a resize keeps storage order (there is nothing to keep).
    empty.Resize(2, 2);
    EXPECT_EQ(Dims(empty), (SDims{2, 2}));
    EXPECT_EQ(Elements(empty), Values(4, 0.0f));

    // From a matrix whose old dimension is zero, the storage is resized in storage order.
    Matrix fresh;
    fresh.Resize(2, 3);
    EXPECT_EQ(Elements(fresh), Values(6, 0.0f));
}

TEST(CVtMatrix, DeleteMakesItZeroByZeroAndKeepsTheStorage)
{
    Matrix m;
    FillCounting(m, 2, 2);
    const void* storage = m.GetDataPtr();
    // Delete only sets 0 x 0; the block, its address and validity are kept, and on a matrix
    // without storage nothing is allocated.
    m.Delete();
    EXPECT_EQ(Dims(m), (SDims{0, 0}));
    EXPECT_TRUE(m.IsValid());
    EXPECT_EQ(m.GetDataPtr(), storage);

    Matrix fresh;
    fresh.Delete();
    EXPECT_EQ(Dims(fresh), (SDims{0, 0}));
    EXPECT_FALSE(fresh.IsValid());
}

TEST(CVtMatrix, ResetZeroesAllElements)
{
    Matrix m;
    FillCounting(m, 3, 2);
    // Reset zeroes all rows * columns elements and keeps the dimensions; with no storage it
    // allocates nothing and the matrix stays invalid.
    m.Reset();
    EXPECT_EQ(Dims(m), (SDims{3, 2}));
    EXPECT_EQ(Elements(m), Values(6, 0.0f));

    Matrix empty;
    empty.Reset();
    EXPECT_FALSE(empty.IsValid());
}

TEST(CVtMatrix, CopyFromTakesDimensionsAndValues)
{
    Matrix source;
    FillCounting(source, 2, 3);
    Matrix target;
    FillCounting(target, 4, 4);
    // The target takes the source's dimensions and a copy of its values in its own block, whatever
    // its earlier 4 x 4 size.
    target.CopyFrom(&source);
    EXPECT_EQ(Dims(target), (SDims{2, 3}));
    EXPECT_EQ(Elements(target), (Values{0, 1, 2, 3, 4, 5}));
    EXPECT_NE(target.GetDataPtr(), source.GetDataPtr());

    const float values[] = {7.5f, -1.0f};
    const CFakeBlock2D block(4, 1, 2, values);
    target.CopyFrom(&block);
    EXPECT_EQ(Dims(target), (SDims{1, 2}));
    EXPECT_EQ(Elements(target), (Values{7.5f, -1.0f}));

    // An empty source (without any storage) gives an empty target.
    const CFakeBlock2D empty(4, 0, 0, nullptr);
    target.CopyFrom(&empty);
    EXPECT_EQ(Dims(target), (SDims{0, 0}));
    EXPECT_TRUE(target.IsValid());
}

TEST(CVtMatrix, CopyFromAnotherElementSizeThrowsAndKeepsTheTarget)
{
    Matrix target;
    FillCounting(target, 2, 2);
    const void* storage = target.GetDataPtr();
    const double doubles[4] = {1, 2, 3, 4};
    // Sizes below and above sizeof(float) are refused; the 8-byte case points at real doubles, so
    // only the size check stops it, before the target changes.
    for (size_t elementSize : {size_t(1), size_t(2), size_t(8)}) {
        SCOPED_TRACE(elementSize);
        const CFakeBlock2D other(elementSize, 2, 2, doubles);
        const SThrown thrown = CatchChain([&] { target.CopyFrom(&other); });
        ASSERT_TRUE(thrown.thrown);
        EXPECT_EQ(thrown.typeName, "Vt.Exception");
        EXPECT_EQ(thrown.messages[0], "cannot copy Memory2D, elementSize is different");
        EXPECT_EQ(thrown.functions[0], "Vt::CVtMatrix<float>::CopyFrom");
        EXPECT_EQ(thrown.files[0], "vtmatrix");
        EXPECT_EQ(Dims(target), (SDims{2, 2}));
        EXPECT_EQ(target.GetDataPtr(), storage);
        EXPECT_EQ(Elements(target), (Values{0, 1, 2, 3}));
    }
}

TEST(CVtMatrix, CopyFromNullOrABrokenSourceThrowsAndKeepsTheTarget)
{
    Matrix target;
    FillCounting(target, 2, 2);
    // A null source and a source with a null address get the same message, and the target's values
    // stay as they were.
    SThrown thrown = CatchChain([&] { target.CopyFrom(nullptr); });
    ASSERT_TRUE(thrown.thrown);
    EXPECT_EQ(thrown.messages[0], "Invalid memory interface pointer");
    EXPECT_EQ(Elements(target), (Values{0, 1, 2, 3}));

    const CFakeBlock2D noAddress(4, 2, 2, nullptr);
    thrown = CatchChain([&] { target.CopyFrom(&noAddress); });
    ASSERT_TRUE(thrown.thrown);
    EXPECT_EQ(thrown.messages[0], "Invalid memory interface pointer");
    EXPECT_EQ(Elements(target), (Values{0, 1, 2, 3}));
}

TEST(CVtMatrix, CopyFromItselfOrAViewOfItsOwnStorage)
{
    Matrix m;
    FillCounting(m, 2, 3);
    m.CopyFrom(&m);
    EXPECT_EQ(Dims(m), (SDims{2, 3}));
    EXPECT_EQ(Elements(m), (Values{0, 1, 2, 3, 4, 5}));

    // The last four values seen as 2 x 2, then the first three seen as 3 x 1.
    const CFakeBlock2D tail(4, 2, 2, static_cast<const float*>(m.GetDataPtr()) + 2);
    // The view overlaps the target's block from the third element on, yet the target, shrinking
    // from six to four elements, ends with 2 3 4 5.
    m.CopyFrom(&tail);
    EXPECT_EQ(Dims(m), (SDims{2, 2}));
    EXPECT_EQ(Elements(m), (Values{2, 3, 4, 5}));

    const CFakeBlock2D head(4, 3, 1, m.GetDataPtr());
    // The view now covers the first three of the target's four values, and they come through the
    // overlapping copy as 2 3 4.
    m.CopyFrom(&head);
    EXPECT_EQ(Dims(m), (SDims{3, 1}));
    EXPECT_EQ(Elements(m), (Values{2, 3, 4}));
}

TEST(CVtMatrix, AssignmentCopiesDimensionsAndValues)
{
    Matrix source;
    FillCounting(source, 2, 3);
    Matrix target;
    target = source;
    EXPECT_EQ(Dims(target), (SDims{2, 3}));
    EXPECT_EQ(Elements(target), (Values{0, 1, 2, 3, 4, 5}));
    EXPECT_NE(target.GetDataPtr(), source.GetDataPtr());

    // Same dimensions: the values are copied into the existing storage.
    const void* storage = target.GetDataPtr();
    // Changing the source and assigning again shows that values are copied, not shared, and that
    // equal dimensions reuse the target's block.
    static_cast<float*>(source.GetDataPtr())[0] = 42.0f;
    target = source;
    EXPECT_EQ(target.GetDataPtr(), storage);
    EXPECT_EQ(Elements(target), (Values{42, 1, 2, 3, 4, 5}));

    // Self-assignment keeps everything.
    Matrix& alias = target;
    target = alias;
    EXPECT_EQ(Dims(target), (SDims{2, 3}));
    EXPECT_EQ(Elements(target), (Values{42, 1, 2, 3, 4, 5}));
}

TEST(CVtMatrix, AssigningAMatrixWithoutStorageGivesZeroByZeroAndStaysValid)
{
    Matrix target;
    FillCounting(target, 2, 2);
    const void* storage = target.GetDataPtr();
    const Matrix empty;
    // A source without storage makes the target 0 x 0 while it keeps its block and address, so it
    // stays valid.
    target = empty;
    EXPECT_EQ(Dims(target), (SDims{0, 0}));
    EXPECT_TRUE(target.IsValid());
    EXPECT_EQ(target.GetDataPtr(), storage);

    // A target without storage is left as it is.
    Matrix fresh;
    fresh = empty;
    EXPECT_EQ(Dims(fresh), (SDims{0, 0}));
    EXPECT_FALSE(fresh.IsValid());

    // A source with storage but 0 x 0 makes the target 0 x 0 as well.
    Matrix deleted;
    FillCounting(deleted, 1, 1);
    deleted.Delete();
    FillCounting(target, 2, 2);
    target = deleted;
    EXPECT_EQ(Dims(target), (SDims{0, 0}));
    EXPECT_TRUE(target.IsValid());
}

TEST(CVtMatrix, ResizeWhoseProductOverflowsThrowsOutOfMemoryAndLeavesAUsableMatrix)
{
    const size_t max = std::numeric_limits<size_t>::max();
    // Each product overflows size_t; with a 64-bit size_t the last is 2 to the 62 times 4, which
    // wraps to exactly 0 and must still be refused.
    const SDims cases[] = {{max / 2, 3}, {3, max / 2}, {max, max}, {max / 4 + 1, 4}};
    for (const SDims& wanted : cases) {
        SCOPED_TRACE(::testing::Message() << wanted);
        // Step 5: both old dimensions non-zero.
        Matrix m;
        FillCounting(m, 2, 3);
        ExpectResizeFailure(CatchChain([&] { m.Resize(wanted.rows, wanted.columns); }));
        // After the failure the matrix is 0 x 0, so Reset has nothing to zero and a later Resize
        // starts from an empty matrix.
        EXPECT_EQ(Dims(m), (SDims{0, 0}));
        m.Reset(); // writes nothing
        m.Resize(2, 2);
        EXPECT_EQ(Dims(m), (SDims{2, 2}));

        // Step 3: an old dimension of zero.
        Matrix fresh;
        ExpectResizeFailure(CatchChain([&] { fresh.Resize(wanted.rows, wanted.columns); }));
        EXPECT_EQ(Dims(fresh), (SDims{0, 0}));
        fresh.Reset();
        fresh.New(1, 2);
        EXPECT_EQ(Elements(fresh), Values(2, 0.0f));
    }
}

TEST(CVtMatrix, ResizeBeyondTheLargestCountThrowsOutOfMemory)
{
    // Multiplying largest + 1 by 1 does not overflow, so the count limit itself must stop the
    // resize in either dimension.
    const size_t largest = std::vector<float>().max_size();
    Matrix m;
    FillCounting(m, 2, 3);
    ExpectResizeFailure(CatchChain([&] { m.Resize(largest + 1, 1); }));
    EXPECT_EQ(Dims(m), (SDims{0, 0}));
    EXPECT_THROW(m.Resize(1, largest + 1), Vt::CVtOutOfMemoryException);
}

TEST(CVtMatrix, AFailedAllocationInResizeThrowsOutOfMemoryWithItsText)
{
    CVtMatrix<float, CLimitedAllocator<float>> m;
    FillCounting(m, 2, 3);
    // One float more than the allocator's byte limit holds, so the allocation itself fails.
    const size_t tooMany = CLimitedAllocator<float>::kLimitBytes / sizeof(float) + 1;
    SThrown thrown = CatchChain([&] { m.Resize(tooMany, 1); });
    ExpectResizeFailure(thrown);
    // The allocator's std::bad_alloc text follows the prefix with no separator.
    EXPECT_EQ(thrown.messages[0], std::string("Error resizing matrix:") + std::bad_alloc().what());
    EXPECT_EQ(Dims(m), (SDims{0, 0}));

    CVtMatrix<float, CLimitedAllocator<float>> fresh;
    thrown = CatchChain([&] { fresh.Resize(1, tooMany); });
    ExpectResizeFailure(thrown);
    EXPECT_EQ(Dims(fresh), (SDims{0, 0}));
}

TEST(CVtMatrix, NewAndSetDimensionsLetTheStandardAllocationFailurePropagate)
{
    const size_t max = std::numeric_limits<size_t>::max();
    Matrix m;
    FillCounting(m, 2, 3);
    // New and SetDimensions let std::bad_alloc through instead of the out-of-memory exception, yet
    // still clear the dimensions to 0 x 0.
    EXPECT_THROW(m.New(max / 2, 3), std::bad_alloc);
    EXPECT_EQ(Dims(m), (SDims{0, 0}));
    m.Reset();
    EXPECT_THROW(m.SetDimensions(std::vector<float>().max_size() + 1, 1), std::bad_alloc);
    EXPECT_EQ(Dims(m), (SDims{0, 0}));

    CVtMatrix<float, CLimitedAllocator<float>> limited;
    EXPECT_THROW(limited.New(1, CLimitedAllocator<float>::kLimitBytes), std::bad_alloc);
    EXPECT_EQ(Dims(limited), (SDims{0, 0}));
}

TEST(CVtMatrix, CopyFromASourceWithAnOverflowingProductNeverWrites)
{
    Matrix target;
    FillCounting(target, 2, 2);
    const float one = 1.0f;
    const CFakeBlock2D huge(4, std::numeric_limits<size_t>::max() / 2, 3, &one);
    // The target cannot allocate for the huge source, ends 0 x 0, and the following Reset has
    // nothing to write.
    EXPECT_THROW(target.CopyFrom(&huge), std::bad_alloc);
    EXPECT_EQ(Dims(target), (SDims{0, 0}));
    target.Reset();
}

TEST(CVtMatrix, AssignmentThatCannotAllocateLeavesZeroByZero)
{
    using Limited = CLimitedAllocator<float>;
    CVtMatrix<float, Limited> source;
    FillCounting(source, 16, 16);
    CVtMatrix<float, Limited> target;
    FillCounting(target, 2, 2);
    // 64 bytes hold 16 floats, far fewer than the 256 of a 16 x 16 matrix.
    Limited::s_limitBytes = 64;
    EXPECT_THROW(target = source, std::bad_alloc);
    // The limit is shared by all limited allocators, so it is restored right after the failing
    // call, before any later allocation here or in other tests.
    Limited::s_limitBytes = Limited::kLimitBytes;
    EXPECT_EQ(Dims(target), (SDims{0, 0}));
    target.Reset();
    target = source;
    EXPECT_EQ(Dims(target), (SDims{16, 16}));
    EXPECT_EQ(Elements(target), Elements(source));
}

} // namespace
