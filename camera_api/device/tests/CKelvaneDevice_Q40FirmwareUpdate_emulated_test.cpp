#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include "STimingPolicy.h"
#include "Vt/Kelvane/IDeviceUpdateFirmware.h"
#include "device/CKelvaneDevice_Q40.h"
#include "support/tests/TestFolders.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CQ40Model.h"

namespace Vt::Kelvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Emulated::CEmulatedCamera;
using Emulated::CQ40Model;
using Testing::CScopedEnvironment;
using Testing::CTemporaryFolder;

constexpr size_t kImage = 0x80000;
constexpr size_t kInfo = 0x5F000;
constexpr uint64_t kCameraVersion = 1002003004; // the emulated camera's flash: 1.2.3.4

void PutLe(Bytes& bytes, size_t at, uint64_t value, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t Le(const Bytes& bytes, size_t at, unsigned count)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i)
        value |= uint64_t(bytes[at + i]) << (8 * i);
    return value;
}

// A firmware image as the maker builds it: code in the image region, the information block with
// the file's own name, serial number and MLA mode, the block's offset in the last page.
Bytes GoodImage(uint64_t version)
{
    Bytes image(kImage, 0xFF);
    for (size_t i = 0; i < kInfo; ++i)
        image[i] = static_cast<uint8_t>(i * 31 + version);
    std::fill_n(image.begin() + kInfo, 320, uint8_t{0});
    PutLe(image, kInfo, 1, 8);
    std::memcpy(&image[kInfo + 8], "FILE NAME", 9);
    std::memcpy(&image[kInfo + 136], "FILE SERIAL", 11);
    PutLe(image, kInfo + 264, 0, 4);
    PutLe(image, kInfo + 268, kInfo, 4);
    PutLe(image, kInfo + 272, version, 8);
    PutLe(image, kInfo + 280, 0x7DF00, 4);
    PutLe(image, kInfo + 296, 0x60000, 4);
    PutLe(image, kInfo + 312, 7, 4);
    PutLe(image, kImage - 256, kInfo, 4);
    return image;
}

// An RSA key pair made for the test: the key file the update reads, and encrypted files.
class CTestKey
{
public:
    CTestKey() : m_key(EVP_RSA_gen(1024), &EVP_PKEY_free) {}

    // Line 1 the public-key blob, line 2 the private-key blob, each in Base64.
    void WriteKeyFile(const std::filesystem::path& file) const
    {
        std::ofstream(file) << Base64(Blob(false)) << "\n" << Base64(Blob(true)) << "\n";
    }

    // The header block with the plaintext length, then the plaintext in 112-byte blocks.
    Bytes Encrypt(const Bytes& plaintext) const
    {
        Bytes header(112);
        PutLe(header, 0, plaintext.size(), 8);
        Bytes data = EncryptBlock(header.data(), header.size());
        for (size_t at = 0; at < plaintext.size(); at += 112) {
            const Bytes block =
                EncryptBlock(plaintext.data() + at, std::min<size_t>(112, plaintext.size() - at));
            data.insert(data.end(), block.begin(), block.end());
        }
        return data;
    }

private:
    Bytes EncryptBlock(const uint8_t* plaintext, size_t length) const
    {
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr), &EVP_PKEY_CTX_free);
        Bytes block(128);
        size_t moved = block.size();
        EXPECT_GT(EVP_PKEY_encrypt_init(ctx.get()), 0);
        EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 0);
        EXPECT_GT(EVP_PKEY_encrypt(ctx.get(), block.data(), &moved, plaintext, length), 0);
        return block;
    }

    // 24-byte header (magic, bits, byte lengths of e, n, p, q), then e, n (, p, q) big-endian.
    Bytes Blob(bool withPrimes) const
    {
        Bytes blob(24);
        const uint32_t header[] = {withPrimes ? 0x32415352u : 0x31415352u,
                                   1024,
                                   3,
                                   128,
                                   withPrimes ? 64u : 0u,
                                   withPrimes ? 64u : 0u};
        for (size_t i = 0; i < 6; ++i)
            PutLe(blob, 4 * i, header[i], 4);
        const std::pair<const char*, int> numbers[] = {{OSSL_PKEY_PARAM_RSA_E, 3},
                                                       {OSSL_PKEY_PARAM_RSA_N, 128},
                                                       {OSSL_PKEY_PARAM_RSA_FACTOR1, 64},
                                                       {OSSL_PKEY_PARAM_RSA_FACTOR2, 64}};
        for (const auto& [name, bytes] : numbers) {
            if (!withPrimes && bytes == 64)
                break;
            BIGNUM* value = nullptr;
            EXPECT_TRUE(EVP_PKEY_get_bn_param(m_key.get(), name, &value));
            Bytes out(static_cast<size_t>(bytes));
            EXPECT_EQ(BN_bn2binpad(value, out.data(), bytes), bytes);
            BN_clear_free(value);
            blob.insert(blob.end(), out.begin(), out.end());
        }
        return blob;
    }

    static std::string Base64(const Bytes& bytes)
    {
        std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        text.resize(
            static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                bytes.data(), static_cast<int>(bytes.size()))));
        return text;
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

class CQ40FirmwareUpdateTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_key = new CTestKey;
        s_otherKey = new CTestKey;
    }
    static void TearDownTestSuite()
    {
        delete s_key;
        delete s_otherKey;
    }

    void SetUp() override
    {
        unsetenv("VT_USB_VENDOR_ID");
        STimingPolicy policy = m_xSaved;
        policy.windowSettle = 1ms;
        policy.closePause = 1ms;
        SetTimingPolicy(policy);
        std::filesystem::create_directories(m_sFirmwares);
        s_key->WriteKeyFile(m_sKeyFile);
    }
    void TearDown() override
    {
        m_pDevice.reset();
        SetTimingPolicy(m_xSaved);
    }

    // A new opened camera of config; its firmware update interface.
    IDeviceUpdateFirmware& Make(Emulated::SQ40ModelConfig config = Config())
    {
        m_pDevice.reset();
        m_pCamera = std::make_shared<CEmulatedCamera>(
            std::make_unique<CQ40Model>("SN-Q40-FW", config), "SN-Q40-FW");
        m_xBus.Attach(m_pCamera);
        m_pDevice = std::make_unique<CKelvaneDevice_Q40>(m_xBus.Open(m_xBus.Count() - 1));
        EXPECT_TRUE(m_pDevice->Open());
        m_pCamera->ClearRequestLog();
        return *m_pDevice;
    }
    static Emulated::SQ40ModelConfig Config()
    {
        Emulated::SQ40ModelConfig config;
        config.mlaMode = 2; // a small window
        return config;
    }
    // The only firmware file of the folder.
    void PutFile(const std::string& name, const Bytes& bytes)
    {
        std::filesystem::remove_all(m_sFirmwares);
        std::filesystem::create_directories(m_sFirmwares);
        std::ofstream(m_sFirmwares / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Flash()
    {
        Bytes flash;
        m_pCamera->WithModel([&](Emulated::IEmulatedModel& model) {
            flash = dynamic_cast<CQ40Model&>(model).Flash();
        });
        return flash;
    }
    void WithFlash(const std::function<void(CQ40Model&)>& fn)
    {
        m_pCamera->WithModel(
            [&](Emulated::IEmulatedModel& model) { fn(dynamic_cast<CQ40Model&>(model)); });
    }
    // The logged flash requests: erases (0x34) and writes (0x33 OUT), in order.
    std::vector<Emulated::SLoggedRequest> FlashChanges()
    {
        std::vector<Emulated::SLoggedRequest> changes;
        for (const auto& request : m_pCamera->RequestLog())
            if (request.setup.requestType == 0x40 &&
                (request.setup.request == 0x33 || request.setup.request == 0x34))
                changes.push_back(request);
        return changes;
    }

    static inline CTestKey* s_key = nullptr;
    static inline CTestKey* s_otherKey = nullptr;
    const STimingPolicy m_xSaved = GetTimingPolicy();
    const CTemporaryFolder m_xFolder;
    const CScopedEnvironment m_xCommon{"VT_COMMON_FILES_DIR", m_xFolder.Path().string()};
    const std::filesystem::path m_sKeyFile = m_xFolder.Path() / "firmware.key";
    const CScopedEnvironment m_xKeyFile{"VT_FIRMWARE_KEY_FILE", m_sKeyFile.string()};
    const std::filesystem::path m_sFirmwares =
        m_xFolder.Path() / "Veltano Shared" / "Bin" / "Firmwares";
    Emulated::CEmulatedBus m_xBus;
    std::shared_ptr<CEmulatedCamera> m_pCamera;
    std::unique_ptr<CKelvaneDevice_Q40> m_pDevice;
};

TEST_F(CQ40FirmwareUpdateTest, GoodFilesUpdateTheFlashAndKeepTheCamerasIdentity)
{
    IDeviceUpdateFirmware& camera = Make();
    const Bytes original = Flash();
    struct SCase
    {
        const char* name;
        uint64_t version;
        bool encrypted;
    };
    for (const SCase& c : {SCase{"FWIMAGE_1.2.4.0.q40", 1002004000, false},
                           SCase{"eFWIMAGE_1.2.5.0.q40", 1002005000, true}}) {
        SCOPED_TRACE(c.name);
        const Bytes image = GoodImage(c.version);
        PutFile(c.name, c.encrypted ? s_key->Encrypt(image) : image);
        EXPECT_TRUE(camera.IsFirmwareUpdateAvailable());
        m_pCamera->ClearRequestLog();
        ASSERT_TRUE(camera.UpdateFirmware());

        // Sectors 0 to 6 erased in order before the first write, then the image from 0.
        const auto changes = FlashChanges();
        ASSERT_EQ(changes.size(), 7 + kImage / 256);
        for (uint16_t sector = 0; sector < 7; ++sector) {
            EXPECT_EQ(changes[sector].setup.request, 0x34);
            EXPECT_EQ(changes[sector].setup.value, 1);
            EXPECT_EQ(changes[sector].setup.index, sector);
        }
        // The file's image with the camera's own name, serial number and MLA mode.
        Bytes expected = image;
        std::copy_n(original.begin() + kInfo + 8, 127, expected.begin() + kInfo + 8);
        std::copy_n(original.begin() + kInfo + 136, 127, expected.begin() + kInfo + 136);
        expected[kInfo + 8 + 127] = expected[kInfo + 136 + 127] = 0;
        PutLe(expected, kInfo + 312, 2, 4);
        const Bytes flash = Flash();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
        EXPECT_EQ(Le(flash, kInfo + 272, 8), c.version);
        EXPECT_FALSE(camera.IsFirmwareUpdateAvailable()); // the camera now holds that version
    }
    // The camera opened afresh reads its identity and MLA mode from the new flash.
    m_pDevice.reset();
    m_pDevice = std::make_unique<CKelvaneDevice_Q40>(m_xBus.Open(m_xBus.Count() - 1));
    ASSERT_TRUE(m_pDevice->Open());
    EXPECT_STREQ(m_pDevice->GetName(), "Q40 emulated");
    EXPECT_STREQ(m_pDevice->GetSerialNumber(), "SN-Q40-FW");
}

TEST_F(CQ40FirmwareUpdateTest, RefusedFilesNeverTouchTheFlash)
{
    IDeviceUpdateFirmware& camera = Make();
    const Bytes good = GoodImage(1002004000);
    const Bytes encrypted = s_key->Encrypt(good);
    const auto changed = [&](size_t at, uint64_t value, unsigned count) {
        Bytes image = good;
        PutLe(image, at, value, count);
        return image;
    };
    Bytes corrupt = encrypted;
    corrupt[corrupt.size() / 2] ^= 0x40;
    struct SCase
    {
        const char* what;
        const char* name;
        Bytes content;
    };
    const SCase cases[] = {
        {"truncated", "FWIMAGE_1.2.4.0.q40", Bytes(good.begin(), good.end() - 256)},
        {"truncated at a block", "eFWIMAGE_1.2.4.0.q40",
         Bytes(encrypted.begin(), encrypted.end() - 128)},
        {"truncated in a block", "eFWIMAGE_1.2.4.0.q40",
         Bytes(encrypted.begin(), encrypted.end() - 100)},
        {"corrupt information block", "FWIMAGE_1.2.4.0.q40", changed(kInfo, 0xFFFFFFFF, 8)},
        {"corrupt last page", "FWIMAGE_1.2.4.0.q40", changed(kImage - 256, 0, 4)},
        {"corrupt ciphertext", "eFWIMAGE_1.2.4.0.q40", corrupt},
        {"wrong key", "eFWIMAGE_1.2.4.0.q40", s_otherKey->Encrypt(good)},
        {"plain file named encrypted", "eFWIMAGE_1.2.4.0.q40", good},
        {"image region outside", "FWIMAGE_1.2.4.0.q40", changed(kInfo + 264, 0x70000, 4)},
        {"third region outside", "FWIMAGE_1.2.4.0.q40", changed(kInfo + 300, 0x20001, 4)},
        {"invalid version", "FWIMAGE_1.2.4.0.q40", changed(kInfo + 272, 1000000000000, 8)},
        {"malformed name", "FW.q40", good},
        {"name without a version", "FWIMAGE_v1.q40", good},
    };
    const Bytes before = Flash();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(c.name, c.content);
        m_pCamera->ClearRequestLog();
        EXPECT_FALSE(camera.UpdateFirmware());
        EXPECT_TRUE(FlashChanges().empty());
    }
    // A malformed name is no update either, and nothing leaves the call.
    PutFile("x.q40", good);
    EXPECT_FALSE(camera.IsFirmwareUpdateAvailable());
    // Without the key file an encrypted file cannot be read.
    std::filesystem::remove(m_sKeyFile);
    PutFile("eFWIMAGE_1.2.4.0.q40", encrypted);
    EXPECT_FALSE(camera.UpdateFirmware());
    EXPECT_TRUE(FlashChanges().empty());
    EXPECT_EQ(Flash(), before);
}

TEST_F(CQ40FirmwareUpdateTest, FlashFailuresAreReported)
{
    PutFile("FWIMAGE_1.2.4.0.q40", GoodImage(1002004000));

    // An erase that fails stops the update before any write.
    IDeviceUpdateFirmware* camera = &Make();
    m_pCamera->InjectControlFault({Emulated::EControlFault::Stall, 0x40, 0x34, 0, 1});
    EXPECT_FALSE(camera->UpdateFirmware());
    auto changes = FlashChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].result, Usb::EUsbResult::Stall);

    // A write failing in the middle stops the writes there.
    camera = &Make();
    WithFlash([](CQ40Model& model) { model.FailFlashWriteAt(0x40010); });
    EXPECT_FALSE(camera->UpdateFirmware());
    changes = FlashChanges();
    ASSERT_EQ(changes.size(), 7 + 0x40000 / 256 + 1);
    EXPECT_EQ(changes.back().result, Usb::EUsbResult::Stall);
    EXPECT_EQ(changes.back().setup.index << 16 | changes.back().setup.value, 0x40000);

    // Sectors too small for the image: the end is written over old content without an erase,
    // and the read-back finds it.
    Emulated::SQ40ModelConfig config = Config();
    config.flashSectorBytes = 0x10000; // sectors 0 to 6 end at 0x70000
    camera = &Make(config);
    WithFlash([](CQ40Model& model) {
        std::fill_n(model.Flash().begin() + 0x70000, 0x10000, uint8_t{0x00});
    });
    EXPECT_FALSE(camera->UpdateFirmware());
    EXPECT_EQ(FlashChanges().size(), 7 + kImage / 256); // every write went through
}

} // namespace
} // namespace Vt::Kelvane
