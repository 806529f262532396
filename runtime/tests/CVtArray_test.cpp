/*
 * Runs one IMemory contract over CVtArrayDouble, CVtArrayUShort and CVtArrayUChar as typed tests,
 * followed by a few cases for single array types. The contract covers New, Resize, Delete, Reset
 * and CopyFrom, including overlapping and empty sources and wrong element sizes. It also covers
 * failures raised as Vt exceptions that carry a message, a function name and a file name, and an
 * array left without implementation after a move. CFakeBlock supplies sources with any element
 * size, length and address; SArrayTraits supplies the names each type should report in exceptions.
 * Fill and Counting produce 1, 2, ..., n, Elements reads a block back, and ExpectThrown checks the
 * single entry of a caught chain.
 */
#include "Vt/CVtArrayBase.h"
#include "Vt/CVtArrayDouble.h"
#include "Vt/CVtArrayUChar.h"
#include "Vt/CVtArrayUShort.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/CVtOutOfMemoryException.h"
#include "Vt/CVtString.h"
#include "Vt/Testing/CLimitedAllocator.h"
#include "Vt/Testing/ExceptionText.h"

using Vt::CVtArrayBase;
using Vt::CVtArrayDouble;
using Vt::CVtArrayUChar;
using Vt::CVtArrayUShort;
using Vt::IMemory;
using Vt::IMemoryAccess;
using Vt::Testing::CatchChain;
using Vt::Testing::CLimitedAllocator;
using Vt::Testing::SThrown;

namespace {

// A read-only block with whatever element size, length and address a test gives it.
class CFakeBlock : public IMemoryAccess
{
public:
    // Stores the address without owning or copying the data, so the data must outlive the block.
    CFakeBlock(size_t elementSize, size_t length, const void* data)
        : m_elementSize(elementSize), m_length(length), m_pData(data)
    {
    }
    ~CFakeBlock() override = default;

    size_t GetElementSize() const override { return m_elementSize; }
    size_t Length() const override { return m_length; }
    const void* GetDataPtr() const override { return m_pData; }
    // It reports itself valid in every case, so CopyFrom goes on to check the element size and the
    // address.
    bool IsValid() const override { return true; }

private:
    size_t m_elementSize;
    size_t m_length;
    const void* m_pData;
};

// Only the three specializations exist, so any other array type fails to compile here; kClass and
// kFile are what facade methods report, and kBase prefixes the functions of the shared base
// template.
template <class A> struct SArrayTraits;
template <> struct SArrayTraits<CVtArrayDouble>
{
    using T = double;
    static constexpr size_t kElementSize = 8;
    static constexpr const char* kClass = "CVtArrayDouble";
    static constexpr const char* kFile = "vtarraydouble";
    static constexpr const char* kBase = "Vt::CVtArrayBase<double>";
};
template <> struct SArrayTraits<CVtArrayUShort>
{
    using T = unsigned short;
    static constexpr size_t kElementSize = 2;
    static constexpr const char* kClass = "CVtArrayUShort";
    static constexpr const char* kFile = "vtarrayushort";
    static constexpr const char* kBase = "Vt::CVtArrayBase<unsigned short>";
};
template <> struct SArrayTraits<CVtArrayUChar>
{
    using T = unsigned char;
    static constexpr size_t kElementSize = 1;
    static constexpr const char* kClass = "CVtArrayUChar";
    static constexpr const char* kFile = "vtarrayuchar";
    static constexpr const char* kBase = "Vt::CVtArrayBase<unsigned char>";
};

// The elements of a block of T.
template <class T> std::vector<T> Elements(const IMemoryAccess& block)
{
    // A null address gives an empty vector whatever Length says, which covers arrays that never
    // allocated; an array emptied by Delete gives an empty vector through its zero length.
    const auto* first = static_cast<const T*>(block.GetDataPtr());
    return first == nullptr ? std::vector<T>() : std::vector<T>(first, first + block.Length());
}

// Makes block hold 1, 2, ..., count.
template <class T> void Fill(IMemory& block, size_t count)
{
    // New sets the length and zeroes the elements first; the values written stay small enough to
    // fit in unsigned char.
    block.New(count);
    auto* first = static_cast<T*>(block.GetDataPtr());
    for (size_t i = 0; i < count; ++i)
        first[i] = static_cast<T>(i + 1);
}

// The vector Fill leaves behind, used as the expected content.
template <class T> std::vector<T> Counting(size_t count)
{
    std::vector<T> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<T>(i + 1);
    return values;
}

// Requires exactly one message in the chain and then checks the message, function, file and type
// name of its first entry; typeName defaults to the plain Vt.Exception.
void ExpectThrown(const SThrown& thrown, const std::string& message, const std::string& function,
                  const std::string& file, const std::string& typeName = "Vt.Exception")
{
    ASSERT_TRUE(thrown.thrown);
    ASSERT_EQ(thrown.messages.size(), 1u) << thrown.fullText;
    EXPECT_EQ(thrown.messages[0], message);
    EXPECT_EQ(thrown.functions[0], function);
    EXPECT_EQ(thrown.files[0], file);
    EXPECT_EQ(thrown.typeName, typeName);
}

// The IMemory contract and the facade rules, for each of the three arrays.
template <class A> class CVtArrayContract : public ::testing::Test
{
protected:
    using Traits = SArrayTraits<A>;
    using T = typename Traits::T;
};

using ArrayTypes = ::testing::Types<CVtArrayDouble, CVtArrayUShort, CVtArrayUChar>;
TYPED_TEST_SUITE(CVtArrayContract, ArrayTypes);

TYPED_TEST(CVtArrayContract, StartsEmptyValidAndWithoutStorage)
{
    TypeParam array;
    const TypeParam& constArray = array;
    // A new array has length zero and is valid, yet has no storage at all.
    EXPECT_EQ(array.Length(), 0u);
    EXPECT_TRUE(array.IsValid());
    EXPECT_EQ(array.GetElementSize(), TestFixture::Traits::kElementSize);
    EXPECT_EQ(array.GetElementSize(), sizeof(typename TestFixture::T));
    EXPECT_EQ(array.GetDataPtr(), nullptr);
    EXPECT_EQ(constArray.GetDataPtr(), nullptr);
}

TYPED_TEST(CVtArrayContract, NewGivesZerosEvenOverDataOfTheSameCount)
{
    using T = typename TestFixture::T;
    TypeParam array;
    array.New(4);
    EXPECT_EQ(Elements<T>(array), std::vector<T>(4, T(0)));
    Fill<T>(array, 4);
    ASSERT_EQ(Elements<T>(array), Counting<T>(4));
    // New over an unchanged count of 4 still zeroes the elements, so it never skips the work when
    // the size matches.
    array.New(4);
    EXPECT_EQ(Elements<T>(array), std::vector<T>(4, T(0)));
    Fill<T>(array, 4);
    array.New(2);
    EXPECT_EQ(Elements<T>(array), std::vector<T>(2, T(0)));
    array.New(0);
    EXPECT_EQ(array.Length(), 0u);
}

TYPED_TEST(CVtArrayContract, ResizeKeepsTheLeadingElementsAndAddsZeros)
{
    using T = typename TestFixture::T;
    TypeParam array;
    Fill<T>(array, 3);
    array.Resize(6);
    EXPECT_EQ(Elements<T>(array), (std::vector<T>{T(1), T(2), T(3), T(0), T(0), T(0)}));
    array.Resize(2);
    EXPECT_EQ(Elements<T>(array), (std::vector<T>{T(1), T(2)}));
    // Resizing to the current length changes nothing.
    array.Resize(2);
    EXPECT_EQ(Elements<T>(array), (std::vector<T>{T(1), T(2)}));
    // Elements cut off by shrinking come back as zeros.
    array.Resize(3);
    EXPECT_EQ(Elements<T>(array), (std::vector<T>{T(1), T(2), T(0)}));
}

TYPED_TEST(CVtArrayContract, DeleteEmptiesButKeepsTheStorage)
{
    using T = typename TestFixture::T;
    TypeParam array;
    Fill<T>(array, 5);
    const void* storage = array.GetDataPtr();
    array.Delete();
    EXPECT_EQ(array.Length(), 0u);
    EXPECT_TRUE(array.IsValid());
    // Delete sets the length to zero but keeps the storage at the same address.
    EXPECT_NE(array.GetDataPtr(), nullptr);
    EXPECT_EQ(array.GetDataPtr(), storage);

    TypeParam fresh;
    // Delete on an array that never allocated is allowed and leaves it valid.
    fresh.Delete();
    EXPECT_EQ(fresh.Length(), 0u);
    EXPECT_TRUE(fresh.IsValid());
}

TYPED_TEST(CVtArrayContract, ResetZeroesEveryElementAndKeepsTheLength)
{
    using T = typename TestFixture::T;
    TypeParam array;
    Fill<T>(array, 5);
    array.Reset();
    EXPECT_EQ(Elements<T>(array), std::vector<T>(5, T(0)));

    TypeParam empty;
    // Reset on an empty array allocates nothing, and after Delete it keeps the length at zero.
    empty.Reset();
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_EQ(empty.GetDataPtr(), nullptr);
    Fill<T>(empty, 2);
    empty.Delete();
    empty.Reset();
    EXPECT_EQ(empty.Length(), 0u);
}

TYPED_TEST(CVtArrayContract, BothDataAddressesAreTheSame)
{
    using T = typename TestFixture::T;
    TypeParam array;
    Fill<T>(array, 3);
    const TypeParam& constArray = array;
    EXPECT_NE(array.GetDataPtr(), nullptr);
    // The mutable and const overloads of GetDataPtr return the same address, directly and through
    // both interfaces.
    EXPECT_EQ(static_cast<const void*>(array.GetDataPtr()), constArray.GetDataPtr());
    // Through the interfaces as well.
    IMemory& memory = array;
    const IMemoryAccess& access = array;
    EXPECT_EQ(static_cast<const void*>(memory.GetDataPtr()), access.GetDataPtr());
}

TYPED_TEST(CVtArrayContract, CopyFromTakesTheLengthAndTheContent)
{
    using T = typename TestFixture::T;
    TypeParam source;
    Fill<T>(source, 6);
    TypeParam target;
    Fill<T>(target, 2);
    target.CopyFrom(&source);
    EXPECT_EQ(Elements<T>(target), Counting<T>(6));
    // The target gets its own storage rather than sharing the source's.
    EXPECT_NE(target.GetDataPtr(), source.GetDataPtr());

    // Shorter sources shrink the target.
    const std::vector<T> two{T(7), T(9)};
    // A source of two elements shrinks the six-element target to exactly those two, and the first
    // source is left unchanged.
    const CFakeBlock block(sizeof(T), two.size(), two.data());
    target.CopyFrom(&block);
    EXPECT_EQ(Elements<T>(target), two);
    EXPECT_EQ(Elements<T>(source), Counting<T>(6));
}

TYPED_TEST(CVtArrayContract, CopyFromAnEmptySourceEmptiesTheTarget)
{
    using T = typename TestFixture::T;
    TypeParam target;
    Fill<T>(target, 4);
    // A zero length with a null address is an empty source, not an error.
    const CFakeBlock empty(sizeof(T), 0, nullptr); // no address at all
    target.CopyFrom(&empty);
    EXPECT_EQ(target.Length(), 0u);

    TypeParam neverAllocated;
    Fill<T>(target, 4);
    // A never-allocated array also works as an empty source.
    target.CopyFrom(&neverAllocated);
    EXPECT_EQ(target.Length(), 0u);
}

TYPED_TEST(CVtArrayContract, CopyFromNullThrowsAndKeepsTheTarget)
{
    using T = typename TestFixture::T;
    TypeParam target;
    Fill<T>(target, 3);
    // A null source throws from the base template's CopyFrom in vtarraybase, and the target keeps
    // its elements.
    ExpectThrown(CatchChain([&] { target.CopyFrom(nullptr); }), "Invalid memory interface pointer",
                 std::string(TestFixture::Traits::kBase) + "::CopyFrom", "vtarraybase");
    EXPECT_EQ(Elements<T>(target), Counting<T>(3));
}

TYPED_TEST(CVtArrayContract, CopyFromAnotherElementSizeThrowsAndKeepsTheTarget)
{
    using T = typename TestFixture::T;
    TypeParam target;
    Fill<T>(target, 3);
    const void* storage = target.GetDataPtr();
    const unsigned char bytes[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Every size in the list except the target's own is tried: for double that is 1, 2, 3 and 4;
    // the 32 bytes hold two elements of any listed size.
    for (size_t elementSize : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(8)}) {
        if (elementSize == sizeof(T))
            continue;
        SCOPED_TRACE(elementSize);
        const CFakeBlock other(elementSize, 2, bytes);
        ExpectThrown(CatchChain([&] { target.CopyFrom(&other); }),
                     "Element sizes of memory blocks do not agree",
                     std::string(TestFixture::Traits::kBase) + "::CopyFrom", "vtarraybase");
        EXPECT_EQ(Elements<T>(target), Counting<T>(3));
        // The storage address does not change, so the size check comes before any allocation.
        EXPECT_EQ(target.GetDataPtr(), storage);
    }
}

TYPED_TEST(CVtArrayContract, CopyFromItselfKeepsTheContent)
{
    using T = typename TestFixture::T;
    TypeParam array;
    Fill<T>(array, 5);
    // Copying an array onto itself keeps its content, both with elements and when empty.
    array.CopyFrom(&array);
    EXPECT_EQ(Elements<T>(array), Counting<T>(5));

    TypeParam empty;
    empty.CopyFrom(&empty);
    EXPECT_EQ(empty.Length(), 0u);
}

TYPED_TEST(CVtArrayContract, CopyFromAViewOfItsOwnStorage)
{
    using T = typename TestFixture::T;
    TypeParam array;
    Fill<T>(array, 6);
    // Elements 2, 3, 4, 5 of the array itself, then its first two elements.
    const CFakeBlock middle(sizeof(T), 4, static_cast<const T*>(array.GetDataPtr()) + 1);
    array.CopyFrom(&middle);
    EXPECT_EQ(Elements<T>(array), (std::vector<T>{T(2), T(3), T(4), T(5)}));

    // Next the source is the first two elements of the new content, which leaves 2, 3.
    const CFakeBlock head(sizeof(T), 2, array.GetDataPtr());
    array.CopyFrom(&head);
    EXPECT_EQ(Elements<T>(array), (std::vector<T>{T(2), T(3)}));
}

TYPED_TEST(CVtArrayContract, CopyFromASourceThatClaimsElementsWithoutAddressThrows)
{
    using T = typename TestFixture::T;
    TypeParam target;
    Fill<T>(target, 2);
    // Claiming three elements with no address gives the same error as a null source.
    const CFakeBlock broken(sizeof(T), 3, nullptr);
    ExpectThrown(CatchChain([&] { target.CopyFrom(&broken); }), "Invalid memory interface pointer",
                 std::string(TestFixture::Traits::kBase) + "::CopyFrom", "vtarraybase");
    EXPECT_EQ(Elements<T>(target), Counting<T>(2));
}

TYPED_TEST(CVtArrayContract, ResizeBeyondTheLargestCountThrowsOutOfMemoryAndKeepsTheContent)
{
    using T = typename TestFixture::T;
    // std::vector's max_size() for T serves as the largest count an array can hold.
    const size_t largest = std::vector<T>().max_size();
    TypeParam array;
    Fill<T>(array, 3);
    // One past that count, and SIZE_MAX, throw Vt.OutOfMemoryException from the base Resize and
    // keep the elements.
    for (size_t count : {largest + 1, std::numeric_limits<size_t>::max()}) {
        SCOPED_TRACE(count);
        const SThrown thrown = CatchChain([&] { array.Resize(count); });
        ASSERT_TRUE(thrown.thrown);
        EXPECT_EQ(thrown.typeName, "Vt.OutOfMemoryException");
        EXPECT_FALSE(thrown.messages[0].empty());
        EXPECT_EQ(thrown.functions[0], std::string(TestFixture::Traits::kBase) + "::Resize");
        EXPECT_EQ(thrown.files[0], "vtarraybase");
        EXPECT_EQ(Elements<T>(array), Counting<T>(3));
    }
    // Also catchable as the class itself.
    EXPECT_THROW(array.Resize(largest + 1), Vt::CVtOutOfMemoryException);
}

TYPED_TEST(CVtArrayContract, NewBeyondTheLargestCountThrowsOutOfMemory)
{
    using T = typename TestFixture::T;
    TypeParam array;
    Fill<T>(array, 3);
    // SIZE_MAX / sizeof(T) keeps the byte count from overflowing size_t while the count still
    // exceeds what can be held.
    const SThrown thrown =
        CatchChain([&] { array.New(std::numeric_limits<size_t>::max() / sizeof(T)); });
    ASSERT_TRUE(thrown.thrown);
    EXPECT_EQ(thrown.typeName, "Vt.OutOfMemoryException");
    EXPECT_EQ(thrown.functions[0], std::string(TestFixture::Traits::kBase) + "::New");
    EXPECT_EQ(thrown.files[0], "vtarraybase");
    // New discards the content before it allocates.
    EXPECT_EQ(array.Length(), 0u);
    // The array still works after the failed New.
    array.New(2);
    EXPECT_EQ(Elements<T>(array), std::vector<T>(2, T(0)));
}

TYPED_TEST(CVtArrayContract, CopyFromAnImpossiblyLongSourceThrowsOutOfMemoryAndKeepsTheTarget)
{
    using T = typename TestFixture::T;
    TypeParam target;
    Fill<T>(target, 3);
    const T one[1] = {T(1)};
    // The source claims one more element than can be held but provides only one real element; the
    // throw comes from Resize, which CopyFrom uses to size the target.
    const CFakeBlock huge(sizeof(T), std::vector<T>().max_size() + 1, one);
    const SThrown thrown = CatchChain([&] { target.CopyFrom(&huge); });
    ASSERT_TRUE(thrown.thrown);
    EXPECT_EQ(thrown.typeName, "Vt.OutOfMemoryException");
    EXPECT_EQ(thrown.functions[0], std::string(TestFixture::Traits::kBase) + "::Resize");
    EXPECT_EQ(Elements<T>(target), Counting<T>(3));
}

TYPED_TEST(CVtArrayContract, AFailedAllocationThrowsOutOfMemoryWithItsText)
{
    using T = typename TestFixture::T;
    CVtArrayBase<T, CLimitedAllocator<T>> array;
    // One element more than CLimitedAllocator's byte limit makes the allocator itself fail.
    const size_t tooMany = CLimitedAllocator<T>::kLimitBytes / sizeof(T) + 1;
    Fill<T>(array, 3);

    SThrown thrown = CatchChain([&] { array.Resize(tooMany); });
    ASSERT_TRUE(thrown.thrown);
    EXPECT_EQ(thrown.typeName, "Vt.OutOfMemoryException");
    // The allocator's failure comes out as Vt.OutOfMemoryException whose message is the text of
    // std::bad_alloc.
    EXPECT_EQ(thrown.messages[0], std::bad_alloc().what());
    EXPECT_EQ(thrown.functions[0], std::string(TestFixture::Traits::kBase) + "::Resize");
    EXPECT_EQ(thrown.files[0], "vtarraybase");
    EXPECT_EQ(Elements<T>(array), Counting<T>(3));

    const std::vector<T> many(tooMany, T(1));
    const CFakeBlock source(sizeof(T), many.size(), many.data());
    thrown = CatchChain([&] { array.CopyFrom(&source); });
    ASSERT_TRUE(thrown.thrown);
    EXPECT_EQ(thrown.typeName, "Vt.OutOfMemoryException");
    EXPECT_EQ(thrown.functions[0], std::string(TestFixture::Traits::kBase) + "::Resize");
    EXPECT_EQ(Elements<T>(array), Counting<T>(3));

    // New fails the same way, from the base template's New.
    thrown = CatchChain([&] { array.New(tooMany); });
    ASSERT_TRUE(thrown.thrown);
    EXPECT_EQ(thrown.messages[0], std::bad_alloc().what());
    EXPECT_EQ(thrown.functions[0], std::string(TestFixture::Traits::kBase) + "::New");
}

TYPED_TEST(CVtArrayContract, WithoutImplementationEveryOperationThrowsNotInitialized)
{
    using T = typename TestFixture::T;
    using Traits = typename TestFixture::Traits;
    TypeParam source;
    Fill<T>(source, 3);
    // Moving out of source leaves it without an implementation; target now holds the three
    // elements.
    TypeParam target(std::move(source));
    EXPECT_EQ(Elements<T>(target), Counting<T>(3));

    TypeParam& moved = source; // the moved-from array has no implementation
    const TypeParam& constMoved = moved;
    EXPECT_FALSE(moved.IsValid());
    // Every operation of the moved-from array throws "Nullptr --> Object not initialized" from the
    // facade's own function in its own file; both GetDataPtr overloads report the same name.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"GetElementSize", [&] { (void)moved.GetElementSize(); }},
        {"Length", [&] { (void)moved.Length(); }},
        {"GetDataPtr", [&] { (void)moved.GetDataPtr(); }},
        {"GetDataPtr", [&] { (void)constMoved.GetDataPtr(); }},
        {"New", [&] { moved.New(2); }},
        {"Resize", [&] { moved.Resize(2); }},
        {"Delete", [&] { moved.Delete(); }},
        {"Reset", [&] { moved.Reset(); }},
        {"CopyFrom", [&] { moved.CopyFrom(&target); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        ExpectThrown(CatchChain(operation), "Nullptr --> Object not initialized",
                     std::string("Vt::") + Traits::kClass + "::" + name, Traits::kFile);
    }
    // An array without implementation as the source of another's CopyFrom.
    TypeParam other;
    // Using the moved-from array as a source fails first in its GetElementSize, so CopyFrom asks
    // for the source's element size before anything else.
    ExpectThrown(CatchChain([&] { other.CopyFrom(&moved); }), "Nullptr --> Object not initialized",
                 std::string("Vt::") + Traits::kClass + "::GetElementSize", Traits::kFile);

    // Moving an implementation back in makes it usable again.
    moved = std::move(target);
    EXPECT_TRUE(moved.IsValid());
    EXPECT_EQ(Elements<T>(moved), Counting<T>(3));
    EXPECT_FALSE(target.IsValid());
    // Moving onto itself keeps the implementation.
    TypeParam& alias = moved;
    // A self-move through an alias keeps the content.
    moved = std::move(alias);
    EXPECT_EQ(Elements<T>(moved), Counting<T>(3));
}

TYPED_TEST(CVtArrayContract, CopyAssignmentDoesNotExist)
{
    // The static_asserts check these rules at compile time; SUCCEED gives the test a result at run
    // time.
    static_assert(!std::is_copy_assignable_v<TypeParam>);
    static_assert(std::is_nothrow_move_constructible_v<TypeParam>);
    static_assert(std::is_nothrow_move_assignable_v<TypeParam>);
    static_assert(std::is_base_of_v<IMemory, TypeParam>);
    SUCCEED();
}

// Array-specific cases ---------------------------------------------------------------------

TEST(CVtArrayDouble, NewOnFiveElementsGivesThreeZerosAndResizeAppendsTwoZeros)
{
    CVtArrayDouble array;
    Fill<double>(array, 5);
    array.New(3);
    EXPECT_EQ(Elements<double>(array), (std::vector<double>{0.0, 0.0, 0.0}));

    Fill<double>(array, 5);
    array.Resize(7);
    EXPECT_EQ(Elements<double>(array), (std::vector<double>{1, 2, 3, 4, 5, 0, 0}));
}

TEST(CVtArrayDouble, ResetGivesPositiveZeros)
{
    CVtArrayDouble array;
    array.New(1);
    *static_cast<double*>(array.GetDataPtr()) = -1.5;
    // Reset must give +0.0; since -0.0 == 0.0, only the signbit check can tell the two apart.
    array.Reset();
    const double value = *static_cast<const double*>(array.GetDataPtr());
    EXPECT_EQ(value, 0.0);
    EXPECT_FALSE(std::signbit(value));
}

TEST(CVtArrayDouble, AndUShortAreNotCopyConstructible)
{
    // Neither these facades nor the base template can be copy-constructed or copy-assigned.
    static_assert(!std::is_copy_constructible_v<CVtArrayDouble>);
    static_assert(!std::is_copy_constructible_v<CVtArrayUShort>);
    static_assert(!std::is_copy_constructible_v<CVtArrayBase<double>>);
    static_assert(!std::is_copy_assignable_v<CVtArrayBase<unsigned char>>);
    SUCCEED();
}

TEST(CVtArrayUChar, CopyFromAStringTakesItsCharactersWithoutTheNul)
{
    const Vt::CVtString text("Kelvane");
    CVtArrayUChar bytes;
    // A CVtString serves as a byte source: seven elements for "Kelvane", without the terminating
    // NUL, and an empty string gives length zero.
    bytes.CopyFrom(&text);
    const std::vector<unsigned char> expected{'K', 'e', 'l', 'v', 'a', 'n', 'e'};
    EXPECT_EQ(Elements<unsigned char>(bytes), expected);

    const Vt::CVtString empty("");
    bytes.CopyFrom(&empty);
    EXPECT_EQ(bytes.Length(), 0u);
}

TEST(CVtArrayUShort, CopyFromAStringThrowsElementSizesDoNotAgree)
{
    const Vt::CVtString text("ab");
    CVtArrayUShort words;
    Fill<unsigned short>(words, 2);
    // A string's one-byte elements do not match the two-byte elements of CVtArrayUShort, so the
    // copy throws and the target is unchanged.
    ExpectThrown(CatchChain([&] { words.CopyFrom(&text); }),
                 "Element sizes of memory blocks do not agree",
                 "Vt::CVtArrayBase<unsigned short>::CopyFrom", "vtarraybase");
    EXPECT_EQ(Elements<unsigned short>(words), Counting<unsigned short>(2));

    CVtArrayDouble doubles;
    // A double array refuses the string as well, and the error can be caught as the base
    // CVtException.
    EXPECT_THROW(doubles.CopyFrom(&text), Vt::CVtException);
}

TEST(CVtArrayUChar, CopyConstructorMakesADeepCopy)
{
    // Among the facades, only CVtArrayUChar can be copy-constructed; it still has no copy
    // assignment.
    static_assert(std::is_copy_constructible_v<CVtArrayUChar>);
    static_assert(!std::is_copy_assignable_v<CVtArrayUChar>);
    CVtArrayUChar source;
    Fill<unsigned char>(source, 4);
    CVtArrayUChar copy(source);
    EXPECT_EQ(Elements<unsigned char>(copy), Counting<unsigned char>(4));
    EXPECT_NE(copy.GetDataPtr(), source.GetDataPtr());
    // Changing the copy leaves the source as it was, so the copy has storage of its own.
    static_cast<unsigned char*>(copy.GetDataPtr())[0] = 99;
    EXPECT_EQ(Elements<unsigned char>(source), Counting<unsigned char>(4));

    const CVtArrayUChar empty;
    const CVtArrayUChar emptyCopy(empty);
    EXPECT_EQ(emptyCopy.Length(), 0u);
    EXPECT_TRUE(emptyCopy.IsValid());
}

TEST(CVtArrayUChar, CopyConstructorOfAnArrayWithoutImplementationThrows)
{
    CVtArrayUChar source;
    CVtArrayUChar taker(std::move(source));
    // Copying an array left without implementation by a move throws from the CVtArrayUChar
    // constructor.
    ExpectThrown(CatchChain([&] { CVtArrayUChar copy(source); }),
                 "Nullptr --> Object not initialized", "Vt::CVtArrayUChar::CVtArrayUChar",
                 "vtarrayuchar");
}

TEST(CVtArrayBase, ServesDirectlyAsABlock)
{
    CVtArrayBase<unsigned short> words;
    EXPECT_EQ(words.GetElementSize(), 2u);
    EXPECT_TRUE(words.IsValid());
    Fill<unsigned short>(words, 3);
    CVtArrayUShort facade;
    // The base template works directly as an IMemory source and target and swaps content with a
    // facade both ways.
    facade.CopyFrom(&words);
    EXPECT_EQ(Elements<unsigned short>(facade), Counting<unsigned short>(3));
    words.CopyFrom(&facade);
    EXPECT_EQ(Elements<unsigned short>(words), Counting<unsigned short>(3));
}

} // namespace
