/*
 * Tests the image format helpers and the owning image class against hand-written tables of pixel
 * types and data types. A format's byte count is width times height times channels times bytes per
 * channel, and it becomes zero whenever that product does not fit in 32 bits or a type is unknown.
 * A failed Create leaves the image empty, except when the source image is empty or null, which
 * leaves it untouched. Re-creating with an identical format reuses the buffer, and pixels may come
 * from the image's own buffer. The five-argument Create, Create from a source and CopyFrom all go
 * through the virtual four-argument Create, which two test subclasses exercise.
 */
#include "Vt/CVtImage.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/CVtImageFormat.h"

using Vt::CVtImage;
using Vt::CVtImageFormat;
using Vt::IImage;
using Vt::Interop::Runtime28::EDataType;
using Vt::Interop::Runtime28::EPixelType;

namespace {

// Pairs a raw pixel-type value with the channel count the code under test must report for it.
struct SPixelCase
{
    unsigned value;
    unsigned channels;
};
// Every pixel type with its channel count, written out independently of the code under test.
const SPixelCase kPixels[] = {
    {0x1907, 3}, {0x1908, 4}, {0x1909, 1}, {0x190A, 2}, {0x80E0, 3},
    {0x80E1, 4}, {0x2001, 1}, {0x2002, 1}, {0x2003, 1}, {0x2004, 1},
};

// Pairs a raw data-type value with its bytes per channel; values between and around these must
// give zero.
struct SDataCase
{
    unsigned value;
    unsigned bytes;
};
const SDataCase kData[] = {
    {0x1400, 1}, {0x1401, 1}, {0x1402, 2}, {0x1403, 2},
    {0x1404, 4}, {0x1405, 4}, {0x1406, 4}, {0x140A, 8},
};

// Casts a raw value to the enumeration so the tests can also pass values that have no named
// enumerator.
EPixelType::ID Pixel(unsigned value)
{
    return static_cast<EPixelType::ID>(value);
}
EDataType::ID Data(unsigned value)
{
    return static_cast<EDataType::ID>(value);
}

// The four fields of a format as they lie in memory.
std::vector<int32_t> RawFields(const CVtImageFormat& format)
{
    // Copies the format's bytes into four 32-bit integers, so the tests can check the storage
    // order of width, height, data type and pixel type rather than only the accessors.
    std::vector<int32_t> fields(4);
    std::memcpy(fields.data(), &format, sizeof(CVtImageFormat));
    return fields;
}

// Copies exactly GetByteCount bytes so comparisons see the whole buffer; a null data pointer gives
// an empty vector instead of a read.
std::vector<unsigned char> Bytes(const IImage& image)
{
    const auto* first = static_cast<const unsigned char*>(image.GetDataPtr());
    return first == nullptr ? std::vector<unsigned char>()
                            : std::vector<unsigned char>(first, first + image.GetByteCount());
}

// Produces start, start+1 and so on, truncated to a byte: Counting(24) is 1 to 24 and Counting(8,
// 17) is 17 to 24. Starting at 1 means a zeroed buffer cannot pass by accident.
std::vector<unsigned char> Counting(size_t count, unsigned start = 1)
{
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(start + i);
    return bytes;
}

void ExpectEmpty(const CVtImage& image)
{
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetDataPtr(), nullptr);
    EXPECT_EQ(RawFields(*image.GetFormat()), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(image.GetByteCount(), 0u);
    EXPECT_EQ(image.GetPixelCount(), 0u);
    EXPECT_EQ(image.GetBytesPerPixel(), 0);
    // Seeded with -1 so an empty image must actively write zero rather than leave the outputs
    // alone.
    int width = -1;
    int height = -1;
    image.GetSize(&width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

// A 4 x 2 RGB image with 8-bit channels holding the bytes 1 to 24.
void MakeSmall(CVtImage& image)
{
    const std::vector<unsigned char> pixels = Counting(24);
    // An ASSERT inside a helper only leaves the helper, so callers keep running after a failed
    // setup; 4 x 2 pixels x 3 channels x 1 byte = 24 bytes.
    ASSERT_TRUE(image.Create(4, 2, EPixelType::RGB, EDataType::UByte, pixels.data()));
}

// An image whose four-argument Create counts its calls and can be told to refuse.
class CCountingImage : public CVtImage
{
public:
    using CVtImage::Create;
    // Declaring this overload hides the base class's other Create overloads, and the
    // using-declaration brings them back so the five-argument and source forms stay callable.
    bool Create(int width, int height, EPixelType::ID pixel, EDataType::ID data) override
    {
        ++m_calls;
        // Deleting before refusing leaves the image empty, matching the base class's own failures.
        if (m_bRefuse) {
            Delete();
            return false;
        }
        return CVtImage::Create(width, height, pixel, data);
    }

    // Counts every call, including those that arrive from the base class's other Create forms and
    // from CopyFrom.
    int m_calls = 0;
    bool m_bRefuse = false;
};

// An image that shows another image's buffer with a format of its own; it owns nothing.
class CViewImage : public IImage
{
public:
    // Wraps a format and a borrowed pointer; every Create fails and Delete frees nothing, so the
    // class only serves as a source for Create and CopyFrom.
    CViewImage(const CVtImageFormat& format, void* data) : m_format(format), m_pData(data) {}

    bool Create(const IImage*) override { return false; }
    bool Create(int, int, EPixelType::ID, EDataType::ID, const void*) override { return false; }
    bool Create(int, int, EPixelType::ID, EDataType::ID) override { return false; }
    bool Delete() override { return true; }
    bool IsValid() const override { return m_pData != nullptr; }
    int GetBytesPerPixel() const override { return int(m_format.GetBytesPerPixel()); }
    unsigned GetPixelCount() const override
    {
        return unsigned(m_format.m_iWidth) * unsigned(m_format.m_iHeight);
    }
    unsigned GetByteCount() const override { return m_format.GetByteCount(); }
    void GetSize(int* width, int* height) const override
    {
        *width = m_format.m_iWidth;
        *height = m_format.m_iHeight;
    }
    void GetType(EPixelType::ID* pixel, EDataType::ID* data) const override
    {
        *pixel = m_format.m_ePixelType;
        *data = m_format.m_eDataType;
    }
    const void* GetDataPtr() const override { return m_pData; }
    void* GetDataPtr() override { return m_pData; }
    const CVtImageFormat* GetFormat() const override { return &m_format; }

private:
    CVtImageFormat m_format;
    void* m_pData;
};

// Format -------------------------------------------------------------------------------------

TEST(CVtImageFormat, ChannelCountsOfEveryPixelType)
{
    for (const SPixelCase& c : kPixels) {
        SCOPED_TRACE(c.value);
        // Checks both the free function and the format's member for each row.
        EXPECT_EQ(Vt::GetChannelCount(Pixel(c.value)), c.channels);
        EXPECT_EQ(CVtImageFormat(1, 1, Pixel(c.value), EDataType::UByte).GetChannelCount(),
                  c.channels);
    }
    // Zero and values next to or between the known ones must give no channels.
    for (unsigned other : {0u, 0x1906u, 0x190Bu, 0x1234u, 0x2000u, 0x2005u, 0x80E2u}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(Vt::GetChannelCount(Pixel(other)), 0u);
    }
}

TEST(CVtImageFormat, BytesOfEveryDataTypeAndNoneForTheOthers)
{
    for (const SDataCase& c : kData) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Vt::GetBytesPerChannel(Data(c.value)), c.bytes);
    }
    // These include values in the table's gap and the all-ones value. With an unknown data type a
    // format reports zero bytes per pixel and zero bytes, even when its size and pixel type are
    // valid.
    for (unsigned other : {0u, 0x13FFu, 0x1407u, 0x1408u, 0x1409u, 0x140Bu, 0x1500u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(Vt::GetBytesPerChannel(Data(other)), 0u);
        EXPECT_EQ(CVtImageFormat(2, 2, EPixelType::RGB, Data(other)).GetBytesPerPixel(), 0u);
        EXPECT_EQ(CVtImageFormat(2, 2, EPixelType::RGB, Data(other)).GetByteCount(), 0u);
    }
}

TEST(CVtImageFormat, ByteCountOfEveryCombination)
{
    for (const SPixelCase& p : kPixels)
        for (const SDataCase& d : kData) {
            SCOPED_TRACE(::testing::Message() << p.value << " " << d.value);
            // 5 x 3 = 15 pixels, so for example a 3-channel type with 2-byte channels gives 6
            // bytes per pixel and 90 bytes.
            const CVtImageFormat format(5, 3, Pixel(p.value), Data(d.value));
            EXPECT_EQ(format.GetBytesPerPixel(), p.channels * d.bytes);
            EXPECT_EQ(format.GetByteCount(), 15u * p.channels * d.bytes);
        }
}

TEST(CVtImageFormat, ConstructorTakesPixelBeforeDataButStoresDataFirst)
{
    // Arguments go width, height, pixel type, data type, but the fields lie in memory as width,
    // height, data type, pixel type; code that reads or writes the struct raw must follow the
    // second order.
    const CVtImageFormat format(640, 480, EPixelType::BGRA, EDataType::Float);
    EXPECT_EQ(format.m_iWidth, 640);
    EXPECT_EQ(format.m_iHeight, 480);
    EXPECT_EQ(format.m_eDataType, EDataType::Float);
    EXPECT_EQ(format.m_ePixelType, EPixelType::BGRA);
    EXPECT_EQ(RawFields(format), (std::vector<int32_t>{640, 480, 0x1406, 0x80E1}));
}

TEST(CVtImageFormat, InequalityLooksAtEveryField)
{
    const CVtImageFormat base(4, 2, EPixelType::RGB, EDataType::UShort);
    // Each case differs from the base in a single field, so each field's part in the comparison is
    // checked on its own.
    EXPECT_FALSE(base != CVtImageFormat(4, 2, EPixelType::RGB, EDataType::UShort));
    EXPECT_TRUE(base != CVtImageFormat(4, 2, EPixelType::RGB, EDataType::Short));
    EXPECT_TRUE(base != CVtImageFormat(4, 2, EPixelType::BGR, EDataType::UShort));
    EXPECT_TRUE(base != CVtImageFormat(5, 2, EPixelType::RGB, EDataType::UShort));
    EXPECT_TRUE(base != CVtImageFormat(4, 3, EPixelType::RGB, EDataType::UShort));
}

TEST(CVtImageFormat, ByteCountsThatDoNotFitIn32BitsAreZeroNotWrapped)
{
    // 65536 x 65536 x 16 bytes = 2^36 would wrap to 0 in 32 bits; 65537 x 65536 x 16 would wrap
    // to a small non-zero count.
    EXPECT_EQ(CVtImageFormat(65536, 65536, EPixelType::RGBA, EDataType::Float).GetByteCount(), 0u);
    EXPECT_EQ(CVtImageFormat(65537, 65536, EPixelType::RGBA, EDataType::Float).GetByteCount(), 0u);
    EXPECT_EQ(CVtImageFormat(65536, 65536, EPixelType::Luminance, EDataType::UByte).GetByteCount(),
              0u);
    EXPECT_EQ(CVtImageFormat(INT_MAX, INT_MAX, EPixelType::RGBA, EDataType::Double).GetByteCount(),
              0u);
    // 0x40000001 x 4 x 1 = 2^32 + 4, which 32-bit arithmetic would wrap to 4.
    EXPECT_EQ(CVtImageFormat(0x40000001, 4, EPixelType::Luminance, EDataType::UByte).GetByteCount(),
              0u);
    // The largest counts that fit are exact.
    EXPECT_EQ(CVtImageFormat(65535, 65535, EPixelType::Luminance, EDataType::UByte).GetByteCount(),
              4294836225u);
    // 65535 x 65535 = 4294836225 just fits; 65536 x 4096 x 16 = 2^32 is one past the largest
    // 32-bit value, so it gives zero.
    EXPECT_EQ(CVtImageFormat(65536, 4096, EPixelType::RGBA, EDataType::Float).GetByteCount(),
              0u); // exactly 2^32
    // 65535 x 4096 x 16 = 4294901760, which is below 2^32.
    EXPECT_EQ(CVtImageFormat(65535, 4096, EPixelType::RGBA, EDataType::Float).GetByteCount(),
              4294901760u);
}

// Image --------------------------------------------------------------------------------------

TEST(CVtImage, StartsEmpty)
{
    // A default image has a zeroed format, a null buffer and zero counts.
    const CVtImage image;
    ExpectEmpty(image);
}

TEST(CVtImage, IsNotCopyable)
{
    // The checks happen at compile time; SUCCEED only records that the test ran.
    static_assert(!std::is_copy_constructible_v<CVtImage>);
    static_assert(!std::is_copy_assignable_v<CVtImage>);
    SUCCEED();
}

TEST(CVtImage, CreateRefusesSizesBelowOneAndIsEmptyAfterwards)
{
    struct SSize
    {
        int width;
        int height;
    };
    // Each size starts from a valid image, so the test shows that a refusal empties it for both
    // Create forms; INT_MIN checks that negative sizes are refused rather than multiplied.
    for (const SSize size : {SSize{0, 10}, SSize{10, -1}, SSize{-5, 3}, SSize{0, 0},
                             SSize{INT_MIN, 1}, SSize{1, INT_MIN}}) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        CVtImage image;
        MakeSmall(image);
        EXPECT_FALSE(image.Create(size.width, size.height, EPixelType::RGB, EDataType::UByte));
        ExpectEmpty(image);
        MakeSmall(image);
        const std::vector<unsigned char> pixels = Counting(64);
        EXPECT_FALSE(image.Create(size.width, size.height, EPixelType::RGB, EDataType::UByte,
                                  pixels.data()));
        ExpectEmpty(image);
    }
}

TEST(CVtImage, CreateRgbUShortReportsItsFormat)
{
    CVtImage image;
    // 8 pixels x 3 channels x 2 bytes = 48 bytes, and 6 bytes per pixel.
    ASSERT_TRUE(image.Create(4, 2, EPixelType::RGB, EDataType::UShort));
    EXPECT_TRUE(image.IsValid());
    EXPECT_NE(image.GetDataPtr(), nullptr);
    EXPECT_EQ(image.GetByteCount(), 48u);
    EXPECT_EQ(image.GetBytesPerPixel(), 6);
    EXPECT_EQ(image.GetPixelCount(), 8u);
    int width = 0;
    int height = 0;
    image.GetSize(&width, &height);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);

    // GetType writes the pixel type first, then the data type.
    struct SArgs
    {
        EPixelType::ID pixel;
        EDataType::ID data;
    } args{};
    image.GetType(&args.pixel, &args.data);
    EXPECT_EQ(static_cast<unsigned>(args.pixel), 0x1907u);
    EXPECT_EQ(static_cast<unsigned>(args.data), 0x1403u);

    const CVtImage& constImage = image;
    // The const and non-const GetDataPtr must return the same address.
    EXPECT_EQ(static_cast<const void*>(image.GetDataPtr()), constImage.GetDataPtr());
}

TEST(CVtImage, CreateRefusesUnsupportedTypesWithAZeroFormat)
{
    // Each pair holds at least one value missing from the tables, so the byte count is zero and
    // Create must fail and empty the image.
    for (const auto& [pixel, data] :
         {std::pair{0x1234u, 0x1401u}, std::pair{0x1907u, 0x1407u}, std::pair{0x1907u, 0x1408u},
          std::pair{0x1907u, 0x1409u}, std::pair{0u, 0u}, std::pair{0x1907u, 0x140Bu}}) {
        SCOPED_TRACE(::testing::Message() << pixel << " " << data);
        CVtImage image;
        MakeSmall(image);
        EXPECT_FALSE(image.Create(4, 4, Pixel(pixel), Data(data)));
        ExpectEmpty(image);
    }
}

TEST(CVtImage, BayerImagesHaveOneChannel)
{
    for (unsigned bayer : {0x2001u, 0x2002u, 0x2003u, 0x2004u}) {
        SCOPED_TRACE(bayer);
        CVtImage image;
        // 8 x 8 pixels x 1 channel x 1 byte = 64 bytes.
        ASSERT_TRUE(image.Create(8, 8, Pixel(bayer), EDataType::UByte));
        EXPECT_EQ(image.GetByteCount(), 64u);
        EXPECT_EQ(image.GetBytesPerPixel(), 1);
    }
}

TEST(CVtImage, CreateRefusesByteCountsThatDoNotFitIn32Bits)
{
    CVtImage image;
    MakeSmall(image);
    // These sizes give a zero byte count, which Create must refuse instead of allocating a wrapped
    // size.
    EXPECT_FALSE(image.Create(65536, 65536, EPixelType::RGBA, EDataType::Float));
    ExpectEmpty(image);
    EXPECT_FALSE(image.Create(65537, 65536, EPixelType::RGBA, EDataType::Float));
    ExpectEmpty(image);
    EXPECT_FALSE(image.Create(INT_MAX, INT_MAX, EPixelType::BGRA, EDataType::Double));
    ExpectEmpty(image);
    // The pixel buffer holds only 16 bytes, so Create must refuse before copying anything from it.
    const unsigned char pixel[16] = {};
    EXPECT_FALSE(image.Create(65536, 65536, EPixelType::RGBA, EDataType::Float, pixel));
    ExpectEmpty(image);
}

TEST(CVtImage, CreateWithPixelsCopiesThem)
{
    CVtImage image;
    const std::vector<unsigned char> pixels = Counting(96);
    // 2 x 2 pixels x 3 channels x 8 bytes = 96 bytes.
    ASSERT_TRUE(image.Create(2, 2, EPixelType::RGB, EDataType::Double, pixels.data()));
    EXPECT_EQ(image.GetByteCount(), 96u);
    EXPECT_EQ(Bytes(image), pixels);
    // The image owns its own copy, not the caller's buffer.
    EXPECT_NE(image.GetDataPtr(), static_cast<const void*>(pixels.data()));
}

// Re-creating with the same size and types keeps the buffer (a frame loop allocates nothing per
// frame); any other format gets a buffer of its own size; every form of Create copies the new
// pixels in.
TEST(CVtImage, RecreatingWithTheSameFormatKeepsTheBuffer)
{
    CVtImage image;
    MakeSmall(image);
    const void* buffer = image.GetDataPtr();
    ASSERT_TRUE(image.Create(4, 2, EPixelType::RGB, EDataType::UByte));
    EXPECT_EQ(image.GetDataPtr(), buffer);

    std::vector<unsigned char> pixels = Counting(24);
    std::reverse(pixels.begin(), pixels.end());
    ASSERT_TRUE(image.Create(4, 2, EPixelType::RGB, EDataType::UByte, pixels.data()));
    EXPECT_EQ(image.GetDataPtr(), buffer);
    EXPECT_EQ(Bytes(image), pixels);

    CVtImage source;
    MakeSmall(source);
    ASSERT_TRUE(image.Create(&source));
    EXPECT_EQ(image.GetDataPtr(), buffer);
    EXPECT_EQ(Bytes(image), Counting(24));
    // CopyFrom a source of the same format also keeps the buffer.
    ASSERT_TRUE(image.CopyFrom(source));
    EXPECT_EQ(image.GetDataPtr(), buffer);

    // Another data type with the same byte count is another format.
    ASSERT_TRUE(image.Create(4, 1, EPixelType::RGB, EDataType::UShort, Counting(24).data()));
    EXPECT_EQ(image.GetFormat()->m_eDataType, EDataType::UShort);
    EXPECT_EQ(Bytes(image), Counting(24));
    const std::vector<unsigned char> larger = Counting(96);
    // 8 x 4 x 3 = 96 bytes, so the buffer must grow.
    ASSERT_TRUE(image.Create(8, 4, EPixelType::RGB, EDataType::UByte, larger.data()));
    EXPECT_EQ(image.GetByteCount(), 96u);
    EXPECT_EQ(Bytes(image), larger);
}

TEST(CVtImage, CreateWithNullPixelsFailsAndEmpties)
{
    CVtImage image;
    MakeSmall(image);
    // Null pixels empty the image, unlike a null or empty source below, which leaves it alone.
    EXPECT_FALSE(image.Create(4, 2, EPixelType::RGB, EDataType::UByte, nullptr));
    ExpectEmpty(image);
}

TEST(CVtImage, CreateFromASourceCopiesIt)
{
    CVtImage source;
    MakeSmall(source);
    CVtImage target;
    // The target starts with an 8-byte format, so taking the source's 24 bytes needs a buffer of
    // another size.
    ASSERT_TRUE(target.Create(1, 1, EPixelType::Luminance, EDataType::Double));
    ASSERT_TRUE(target.Create(&source));
    EXPECT_FALSE(*target.GetFormat() != *source.GetFormat());
    EXPECT_EQ(Bytes(target), Counting(24));
    EXPECT_NE(target.GetDataPtr(), source.GetDataPtr());
}

TEST(CVtImage, CreateFromAnEmptyOrNullSourceFailsAndKeepsTheImage)
{
    CVtImage image;
    MakeSmall(image);
    const void* buffer = image.GetDataPtr();
    const CVtImage empty;
    EXPECT_FALSE(image.Create(&empty));
    EXPECT_EQ(image.GetDataPtr(), buffer);
    EXPECT_EQ(Bytes(image), Counting(24));
    EXPECT_FALSE(image.Create(static_cast<const IImage*>(nullptr)));
    EXPECT_EQ(Bytes(image), Counting(24));
    EXPECT_EQ(image.GetByteCount(), 24u);
}

TEST(CVtImage, CreateFromItselfKeepsTheImage)
{
    CVtImage image;
    MakeSmall(image);
    const void* buffer = image.GetDataPtr();
    // Creating from itself succeeds without reallocating or changing the pixels.
    EXPECT_TRUE(image.Create(&image));
    EXPECT_EQ(image.GetDataPtr(), buffer);
    EXPECT_EQ(image.GetByteCount(), 24u);
    EXPECT_EQ(Bytes(image), Counting(24));
}

TEST(CVtImage, CreateFromItsOwnPixelsReinterpretsThem)
{
    CVtImage image;
    MakeSmall(image);
    // The same 24 bytes seen as 12 x 2 luminance.
    ASSERT_TRUE(image.Create(12, 2, EPixelType::Luminance, EDataType::UByte, image.GetDataPtr()));
    EXPECT_EQ(image.GetByteCount(), 24u);
    EXPECT_EQ(Bytes(image), Counting(24));

    // The last 8 bytes seen as 2 x 2 luminance-alpha.
    ASSERT_TRUE(image.Create(2, 2, EPixelType::LuminanceAlpha, EDataType::UByte,
                             static_cast<const unsigned char*>(image.GetDataPtr()) + 16));
    // After the first step the buffer holds 1 to 24, so offset 16 starts at 17, and 2 x 2 x 2
    // bytes = 8 gives 17 to 24.
    EXPECT_EQ(Bytes(image), Counting(8, 17));

    // More bytes than the old buffer holds from there on: refused, not read past its end.
    EXPECT_FALSE(image.Create(4, 4, EPixelType::RGB, EDataType::UByte,
                              static_cast<const unsigned char*>(image.GetDataPtr()) + 4));
    ExpectEmpty(image);
}

TEST(CVtImage, CreateFromAViewOfItsOwnBuffer)
{
    CVtImage image;
    MakeSmall(image);
    // The view starts 8 bytes into 1 to 24 and covers 2 x 2 x 4 = 16 bytes, so the new image holds
    // 9 to 24.
    CViewImage view(CVtImageFormat(2, 2, EPixelType::RGBA, EDataType::UByte),
                    static_cast<unsigned char*>(image.GetDataPtr()) + 8);
    ASSERT_TRUE(image.Create(&view));
    EXPECT_EQ(image.GetByteCount(), 16u);
    EXPECT_EQ(image.GetBytesPerPixel(), 4);
    EXPECT_EQ(Bytes(image), Counting(16, 9));

    // 2 x 1 x 2 bytes = 4 bytes from the start of the new buffer, which begins at 9.
    CViewImage head(CVtImageFormat(2, 1, EPixelType::Luminance, EDataType::UShort),
                    image.GetDataPtr());
    ASSERT_TRUE(image.CopyFrom(head));
    EXPECT_EQ(image.GetByteCount(), 4u);
    EXPECT_EQ(Bytes(image), Counting(4, 9));
}

TEST(CVtImage, DeleteAlwaysReturnsTrue)
{
    CVtImage image;
    // Delete reports success on an image that is already empty, and again after emptying one.
    EXPECT_TRUE(image.Delete());
    ExpectEmpty(image);
    MakeSmall(image);
    EXPECT_TRUE(image.Delete());
    ExpectEmpty(image);
    EXPECT_TRUE(image.Delete());
}

TEST(CVtImage, GetFormatReportsTheFieldsInOrder)
{
    CVtImage image;
    ASSERT_TRUE(image.Create(7, 3, EPixelType::BayerGB, EDataType::UShort));
    const CVtImageFormat* format = image.GetFormat();
    ASSERT_NE(format, nullptr);
    // 7 x 3 pixels x 1 channel x 2 bytes = 42; the raw order is width, height, data type, pixel
    // type.
    EXPECT_EQ(RawFields(*format), (std::vector<int32_t>{7, 3, 0x1403, 0x2004}));
    EXPECT_EQ(format->GetByteCount(), image.GetByteCount());
    EXPECT_EQ(image.GetByteCount(), 42u);
}

TEST(CVtImage, SetCopiesIntoAValidImageOnly)
{
    CVtImage image;
    const std::vector<unsigned char> pixels = Counting(24, 100);
    // Set on an empty image fails and allocates nothing.
    EXPECT_FALSE(image.Set(pixels.data()));
    ExpectEmpty(image);

    MakeSmall(image);
    const void* buffer = image.GetDataPtr();
    // Set copies GetByteCount bytes into the existing buffer without reallocating, so the caller's
    // buffer must hold that many bytes.
    EXPECT_TRUE(image.Set(pixels.data()));
    EXPECT_EQ(image.GetDataPtr(), buffer);
    EXPECT_EQ(image.GetByteCount(), 24u);
    EXPECT_EQ(Bytes(image), pixels);

    // A null pointer fails but, unlike Create, leaves the pixels as they were.
    EXPECT_FALSE(image.Set(nullptr));
    EXPECT_EQ(Bytes(image), pixels);
}

TEST(CVtImage, CopyFromCopiesAValidSource)
{
    CVtImage source;
    MakeSmall(source);
    CVtImage target;
    ASSERT_TRUE(target.CopyFrom(source));
    EXPECT_FALSE(*target.GetFormat() != *source.GetFormat());
    EXPECT_EQ(Bytes(target), Counting(24));
    EXPECT_NE(target.GetDataPtr(), source.GetDataPtr());
}

TEST(CVtImage, CopyFromAnEmptySourceFailsAndKeepsTheImage)
{
    CVtImage image;
    MakeSmall(image);
    const CVtImage empty;
    EXPECT_FALSE(image.CopyFrom(empty));
    EXPECT_EQ(Bytes(image), Counting(24));
}

TEST(CVtImage, CopyFromItselfKeepsTheImage)
{
    CVtImage image;
    MakeSmall(image);
    const void* buffer = image.GetDataPtr();
    // Copying from itself reports success and keeps both the buffer and the bytes.
    EXPECT_TRUE(image.CopyFrom(image));
    EXPECT_EQ(image.GetDataPtr(), buffer);
    EXPECT_EQ(Bytes(image), Counting(24));
}

TEST(CVtImage, FiveArgumentCreateUsesASubclassesFourArgumentCreate)
{
    CCountingImage image;
    const std::vector<unsigned char> pixels = Counting(24);
    // The five-argument Create reaches the overridden four-argument Create once and then copies
    // the pixels.
    ASSERT_TRUE(image.Create(4, 2, EPixelType::RGB, EDataType::UByte, pixels.data()));
    EXPECT_EQ(image.m_calls, 1);
    EXPECT_EQ(Bytes(image), pixels);

    // Through the interface as well, and from Create(source) and CopyFrom.
    IImage& asInterface = image;
    ASSERT_TRUE(asInterface.Create(2, 2, EPixelType::RGB, EDataType::UByte, pixels.data()));
    EXPECT_EQ(image.m_calls, 2);
    CVtImage source;
    MakeSmall(source);
    // Create from a source and CopyFrom each add one call.
    ASSERT_TRUE(image.Create(&source));
    EXPECT_EQ(image.m_calls, 3);
    ASSERT_TRUE(image.CopyFrom(source));
    EXPECT_EQ(image.m_calls, 4);
    // Reading its own pixels still makes exactly one call, and the bytes survive the reallocation.
    ASSERT_TRUE(image.Create(12, 2, EPixelType::Luminance, EDataType::UByte, image.GetDataPtr()));
    EXPECT_EQ(image.m_calls, 5);
    EXPECT_EQ(Bytes(image), Counting(24));

    // A refusal of the subclass is the result, and nothing is copied.
    image.m_bRefuse = true;
    // With refusal on, the subclass's false becomes the result and the pixels are never copied;
    // the image is empty because the override deleted it.
    EXPECT_FALSE(image.Create(4, 2, EPixelType::RGB, EDataType::UByte, pixels.data()));
    EXPECT_EQ(image.m_calls, 6);
    ExpectEmpty(image);
    // Create from a valid source fails the same way, since it also goes through the refusing
    // override.
    EXPECT_FALSE(image.Create(&source));
    ExpectEmpty(image);
}

} // namespace
