/*
 * Tests the codec facades: each reports its implementation's static name, releases its
 * implementation once however often Release is called, passes an implementation's exception
 * through with no added message, and after Release refuses every call with one fixed error.
 */
#include <memory>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "Vt/Codec/CBmp.h"
#include "Vt/Codec/CJ2k.h"
#include "Vt/Codec/CJpg.h"
#include "Vt/Codec/CPng.h"
#include "Vt/Codec/CTiff.h"
#include "bmp/CBmp_Impl.h"
#include "jpeg/CJpg_Impl.h"
#include "jpeg2000/CJ2k_Impl.h"
#include "png/CPng_Impl.h"
#include "tiff/CTiff_Impl.h"

namespace Vt::Codec {
namespace {

using Vt::Testing::CatchChain;

TEST(CodecFacade, NamesAreTheImplementationsStaticNames)
{
    const struct
    {
        std::unique_ptr<IImageCodec> facade;
        const char* name;
        const char* text;
    } cases[] = {
        {std::make_unique<CBmp>(), CBmp_Impl::kName, "Bmp"},
        {std::make_unique<CPng>(), CPng_Impl::kName, "Png"},
        {std::make_unique<CJ2k>(), CJ2k_Impl::kName, "J2k"},
        {std::make_unique<CJpg>(), CJpg_Impl::kName, "Jpg"},
        {std::make_unique<CTiff>(), CTiff_Impl::kName, "Tiff"},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ on two const char pointers compares addresses, so the facade must return the
        // implementation's kName itself; the next line checks the text.
        EXPECT_EQ(c.facade->GetName(), c.name);
        EXPECT_STREQ(c.facade->GetName(), c.text);
    }
}

// An implementation that counts its releases and fails on Encode.
class CCountingCodec final : public IImageCodec
{
public:
    explicit CCountingCodec(int& releases) : m_releases(releases) {}
    const char* GetName() const override { return "Counting"; }
    void Encode(IMemory&, const IImage&) override
    {
        VT_THROW("counting", "CCountingCodec::Encode", "first");
    }
    void Decode(IImage&, const IMemoryAccess&) override {}
    void Release() override
    {
        ++m_releases;
        delete this;
    }

private:
    // The private destructor leaves Release as the only way to destroy the object, and Release
    // counts each call through the referenced counter before deleting.
    ~CCountingCodec() override = default;
    int& m_releases;
};

class CCountingFacade final : public CImageCodecFacade
{
public:
    explicit CCountingFacade(int& releases)
        : CImageCodecFacade(new CCountingCodec(releases), "CCounting")
    {
    }
};

TEST(CodecFacade, ReleasesItsImplementationExactlyOnce)
{
    int releases = 0;
    {
        CCountingFacade facade(releases);
    }
    EXPECT_EQ(releases, 1);

    // An explicit Release, then a second one, then the destructor must still count one release:
    // the facade drops its implementation after the first.
    releases = 0;
    {
        CCountingFacade facade(releases);
        facade.Release();
        EXPECT_EQ(releases, 1);
        facade.Release();
    }
    EXPECT_EQ(releases, 1);
}

TEST(CodecFacade, ForwardsTheImplementationsExceptionUnchanged)
{
    int releases = 0;
    CCountingFacade facade(releases);
    CVtArrayUChar block;
    CVtImage image;
    const auto chain = CatchChain([&] { facade.Encode(block, image); });
    // The chain holds only the implementation's message, so the facade adds no wrapping message of
    // its own.
    EXPECT_EQ(chain.messages, std::vector<std::string>{"first"});
}

TEST(CodecFacade, EmptyFacadeRefusesEveryOperation)
{
    CJpg jpg;
    jpg.Release();
    CVtArrayUChar block;
    CVtImage image;
    const std::vector<std::function<void()>> operations = {
        [&] { jpg.GetName(); },
        [&] { jpg.Encode(block, image); },
        [&] { jpg.Decode(image, block); },
        [&] { jpg.SetQuality(50); },
    };
    for (const auto& operation : operations) {
        const auto chain = CatchChain(operation);
        EXPECT_EQ(chain.messages, std::vector<std::string>{"Nullptr --> Object not initialized"});
    }
    // The first recorded function is the facade's own qualified method name.
    EXPECT_EQ(CatchChain([&] { jpg.Encode(block, image); }).functions[0],
              "Vt::Codec::CJpg::Encode");
}

} // namespace
} // namespace Vt::Codec
