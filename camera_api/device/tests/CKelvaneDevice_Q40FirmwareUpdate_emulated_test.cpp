#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include "CLogWriter.h"
#include "CSettings.h"
#include "STimingPolicy.h"
#include "Vt/Kelvane/IDeviceUpdateFirmware.h"
#include "device/CKelvaneDevice_Q40.h"
#include "device/Q40IdentityCopy.h"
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
constexpr int kPages = kImage / 256;            // flash requests of a whole image
constexpr int kWrites = kPages + 3; // the information block in four pieces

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

// The image an update writes: the file's image with the camera's own name and serial number
// (127 bytes each, the 128th zero) and MLA mode from the camera's original flash.
Bytes WithIdentity(const Bytes& image, const Bytes& original)
{
    Bytes expected = image;
    std::copy_n(original.begin() + kInfo + 8, 127, expected.begin() + kInfo + 8);
    std::copy_n(original.begin() + kInfo + 136, 127, expected.begin() + kInfo + 136);
    expected[kInfo + 8 + 127] = expected[kInfo + 136 + 127] = 0;
    std::copy_n(original.begin() + kInfo + 312, 4, expected.begin() + kInfo + 312);
    return expected;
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
        if (m_pCamera)
            m_xBus.Detach(m_pCamera);
        m_pCamera = Attach("SN-Q40-FW", std::move(config));
        return Reopen();
    }
    std::shared_ptr<CEmulatedCamera> Attach(const std::string& serial,
                                            Emulated::SQ40ModelConfig config)
    {
        auto camera = std::make_shared<CEmulatedCamera>(
            std::make_unique<CQ40Model>(serial, std::move(config)), serial);
        m_xBus.Attach(camera);
        return camera;
    }
    // A new camera whose update was cut off right after the erase, opened again; original gets
    // its flash before the update.
    IDeviceUpdateFirmware& InterruptAfterErase(Bytes* original = nullptr)
    {
        IDeviceUpdateFirmware& camera = Make();
        if (original != nullptr)
            *original = Flash();
        m_pCamera->InjectControlFault({Emulated::EControlFault::UnplugAfter, 0x40, 0x34, 0, 1, 6});
        EXPECT_FALSE(camera.UpdateFirmware());
        m_pCamera->Plug();
        return Reopen();
    }
    // The identity of the camera Make builds.
    static SQ40Identity OwnIdentity()
    {
        SQ40Identity own;
        std::strcpy(own.name.data(), "Q40 emulated");
        std::strcpy(own.serialNumber.data(), "SN-Q40-FW");
        own.mlaMode = 2;
        return own;
    }
    // The identity of another camera of that name.
    static SQ40Identity OtherIdentity(const char* serialNumber)
    {
        SQ40Identity other = OwnIdentity();
        other.serialNumber = {};
        std::strcpy(other.serialNumber.data(), serialNumber);
        return other;
    }
    // The camera opened afresh, as after it came back on the bus.
    IDeviceUpdateFirmware& Reopen()
    {
        m_pDevice.reset();
        m_pDevice = OpenCamera(*m_pCamera);
        m_pCamera->ClearRequestLog();
        return *m_pDevice;
    }
    std::unique_ptr<CKelvaneDevice_Q40> OpenCamera(const CEmulatedCamera& camera)
    {
        const std::string path = camera.Info().devicePath;
        Usb::SUsbDeviceInfo info;
        for (unsigned i = 0; i < m_xBus.Count(); ++i)
            if (m_xBus.Describe(i, &info) && info.devicePath == path) {
                auto device = std::make_unique<CKelvaneDevice_Q40>(m_xBus.Open(i));
                EXPECT_TRUE(device->Open());
                return device;
            }
        ADD_FAILURE() << "no camera at " << path;
        return nullptr;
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
        WriteBytes(m_sFirmwares / name, bytes);
    }
    static Bytes ReadBytes(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteBytes(const std::filesystem::path& file, const Bytes& bytes)
    {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Flash() { return Flash(*m_pCamera); }
    static Bytes Flash(CEmulatedCamera& camera)
    {
        Bytes flash;
        camera.WithModel([&](Emulated::IEmulatedModel& model) {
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
    const CScopedEnvironment m_xData{"XDG_DATA_HOME", (m_xFolder.Path() / "data").string()};
    Emulated::CEmulatedBus m_xBus;
    std::shared_ptr<CEmulatedCamera> m_pCamera;
    std::unique_ptr<CKelvaneDevice_Q40> m_pDevice;
};

// Where an update is cut off: after the request of the step that matches the (skip + 1)-th time,
// or, torn by a power loss, during it, when only its first `torn` bytes change and of the byte
// after them the bits tornBits.
struct SInterruption
{
    const char* name;
    uint8_t requestType;
    uint8_t request;
    int skip;
    bool imageWhole; // the flash holds the whole new image, its version included
    bool reported;   // the update has verified the image and reports success
    uint32_t torn = 0;
    uint8_t tornBits = 0;

    // The fault that cuts an update off there.
    Emulated::SControlFault Fault(Emulated::EControlFault::ID fault) const
    {
        return {fault, requestType, request, torn, 1, skip, tornBits};
    }
    friend void PrintTo(const SInterruption& point, std::ostream* out) { *out << point.name; }
};

// Every erase; the writes that change what the flash shows (the information block's second page
// without the version in two pieces, its first page without the record version, the record
// version; the first, a middle and the last of the other pages; the version last) and the
// read-back's first, middle and last request. The read-back comes after the read of the
// camera's current flash.
const SInterruption kInterruptions[] = {
    {"Erase0", 0x40, 0x34, 0, false, false},
    {"Erase1", 0x40, 0x34, 1, false, false},
    {"Erase2", 0x40, 0x34, 2, false, false}, // the sector of the information block
    {"Erase3", 0x40, 0x34, 3, false, false},
    {"Erase4", 0x40, 0x34, 4, false, false},
    {"Erase5", 0x40, 0x34, 5, false, false},
    {"Erase6", 0x40, 0x34, 6, false, false},
    {"WriteInfoPiece0", 0x40, 0x33, 0, false, false},
    {"WriteInfoPiece1", 0x40, 0x33, 1, false, false},
    {"WriteInfoFirstPage", 0x40, 0x33, 2, false, false},
    {"WriteRecordVersion", 0x40, 0x33, 3, false, false},
    {"WriteFirstPage", 0x40, 0x33, 4, false, false},
    {"WriteMiddlePage", 0x40, 0x33, 1000, false, false},
    {"WriteLastPage", 0x40, 0x33, kWrites - 2, false, false},
    {"WriteVersion", 0x40, 0x33, kWrites - 1, true, false},
    {"VerifyFirst", 0xC0, 0x33, kPages, true, false},
    {"VerifyMiddle", 0xC0, 0x33, kPages + kPages / 2, true, false},
    {"VerifyLast", 0xC0, 0x33, 2 * kPages - 1, true, true},
};

constexpr uint32_t kInfoInSector = kInfo % 0x20000; // the block's sector (2) is 128 KiB

// Writes torn half-way: each write of the information block (the first half of its first page
// is the name's first 120 bytes), an ordinary page and the version. Writes and erases torn
// inside a byte, some of its bits changed: in the name (its sixth byte), the serial number (its
// fifth), the record version (programmed partly), and erases torn in the name (its third byte),
// the serial number (its fourth) and in another sector.
const SInterruption kTornChanges[] = {
    {"TornInfoPiece0", 0x40, 0x33, 0, false, false, 8},
    {"TornInfoPiece1", 0x40, 0x33, 1, false, false, 116},
    {"TornInfoFirstPage", 0x40, 0x33, 2, false, false, 120},
    {"TornRecordVersion", 0x40, 0x33, 3, false, false, 4},
    {"TornFirstPage", 0x40, 0x33, 4, false, false, 128},
    {"TornVersion", 0x40, 0x33, kWrites - 1, false, false, 4},
    {"TornInsideTheName", 0x40, 0x33, 2, false, false, 5, 0x0F},
    {"TornInsideTheSerialNumber", 0x40, 0x33, 2, false, false, 128 + 4, 0xF0},
    {"TornInsideTheRecordVersion", 0x40, 0x33, 3, false, false, 0, 0x80},
    {"TornEraseInsideTheName", 0x40, 0x34, 2, false, false, kInfoInSector + 8 + 2, 0x01},
    {"TornEraseInsideTheSerialNumber", 0x40, 0x34, 2, false, false, kInfoInSector + 136 + 3, 0x20},
    {"TornEraseInsideAnotherSector", 0x40, 0x34, 0, false, false, 100, 0x0F},
};

// A write torn inside the serial number: the flash still shows its start.
const SInterruption& kTornInsideTheSerialNumber = kTornChanges[7];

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

        // Sectors 0 to 6 erased in order before the first write. Then the information block
        // (its second page without the version, its first page without the record version,
        // the record version), the other pages from 0, and the version last.
        std::vector<std::pair<size_t, uint32_t>> pieces = {
            {kInfo + 256, 16}, {kInfo + 280, 232}, {kInfo + 8, 248}, {kInfo, 8}};
        for (size_t page = 0; page < kImage; page += 256)
            if (page != kInfo && page != kInfo + 256)
                pieces.emplace_back(page, 256);
        pieces.emplace_back(kInfo + 272, 8);
        const auto changes = FlashChanges();
        ASSERT_EQ(changes.size(), 7 + pieces.size());
        for (uint16_t sector = 0; sector < 7; ++sector) {
            EXPECT_EQ(changes[sector].setup.request, 0x34);
            EXPECT_EQ(changes[sector].setup.value, 1);
            EXPECT_EQ(changes[sector].setup.index, sector);
        }
        for (size_t i = 0; i < pieces.size(); ++i) {
            const Emulated::SLoggedRequest& write = changes[7 + i];
            EXPECT_EQ(size_t{write.setup.index} << 16 | write.setup.value, pieces[i].first) << i;
            EXPECT_EQ(write.length, pieces[i].second) << i;
        }
        // The file's image with the camera's own name, serial number and MLA mode.
        const Bytes expected = WithIdentity(image, original);
        EXPECT_EQ(Le(expected, kInfo + 312, 4), 2u);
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
    // Each refusal pushes the code of its cause.
    struct SCase
    {
        const char* what;
        const char* name;
        Bytes content;
        EError::ID code;
    };
    constexpr EError::ID kLength = EError::CameraFileLengthError;
    constexpr EError::ID kCorrupted = EError::CameraFirmwareCorrupted;
    constexpr EError::ID kSignature = EError::CameraInvalidFirmwareSignature;
    constexpr EError::ID kInvalidFile = EError::CameraInvalidFirmwareFile;
    const SCase cases[] = {
        {"truncated", "FWIMAGE_1.2.4.0.q40", Bytes(good.begin(), good.end() - 256), kLength},
        {"truncated at a block", "eFWIMAGE_1.2.4.0.q40",
         Bytes(encrypted.begin(), encrypted.end() - 128), kSignature},
        {"truncated in a block", "eFWIMAGE_1.2.4.0.q40",
         Bytes(encrypted.begin(), encrypted.end() - 100), kSignature},
        {"corrupt information block", "FWIMAGE_1.2.4.0.q40", changed(kInfo, 0xFFFFFFFF, 8),
         kCorrupted},
        {"corrupt last page", "FWIMAGE_1.2.4.0.q40", changed(kImage - 256, 0, 4), kCorrupted},
        {"corrupt ciphertext", "eFWIMAGE_1.2.4.0.q40", corrupt, kSignature},
        {"wrong key", "eFWIMAGE_1.2.4.0.q40", s_otherKey->Encrypt(good), kSignature},
        {"plain file named encrypted", "eFWIMAGE_1.2.4.0.q40", good, kSignature},
        {"image region outside", "FWIMAGE_1.2.4.0.q40", changed(kInfo + 264, 0x70000, 4),
         kCorrupted},
        {"third region outside", "FWIMAGE_1.2.4.0.q40", changed(kInfo + 300, 0x20001, 4),
         kCorrupted},
        {"invalid version", "FWIMAGE_1.2.4.0.q40", changed(kInfo + 272, 1000000000000, 8),
         kCorrupted},
        {"malformed name", "FW.q40", good, kInvalidFile},
        {"name without a version", "FWIMAGE_v1.q40", good, kInvalidFile},
    };
    const Bytes before = Flash();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(c.name, c.content);
        m_pCamera->ClearRequestLog();
        EXPECT_FALSE(camera.UpdateFirmware());
        EXPECT_TRUE(FlashChanges().empty());
        EXPECT_EQ(m_pDevice->GetLastError(), c.code);
    }
    // Without a place for the copy of the camera's identity nothing is erased either: no data
    // folder, or one that cannot be made.
    PutFile("FWIMAGE_1.2.4.0.q40", good);
    const std::filesystem::path aFile = m_sFirmwares / "FWIMAGE_1.2.4.0.q40";
    for (const std::string& data : {std::string("relative/folder"), aFile.string()}) {
        SCOPED_TRACE(data);
        const CScopedEnvironment dataHome("XDG_DATA_HOME", data);
        const CScopedEnvironment home("HOME", "relative");
        m_pCamera->ClearRequestLog();
        EXPECT_FALSE(camera.UpdateFirmware());
        EXPECT_TRUE(FlashChanges().empty());
        EXPECT_EQ(m_pDevice->GetLastError(), EError::CameraInfoWriteFail);
    }
    // A malformed name is no update either, and nothing leaves the call.
    PutFile("x.q40", good);
    EXPECT_FALSE(camera.IsFirmwareUpdateAvailable());
    // Without the key file an encrypted file cannot be read.
    std::filesystem::remove(m_sKeyFile);
    PutFile("eFWIMAGE_1.2.4.0.q40", encrypted);
    EXPECT_FALSE(camera.UpdateFirmware());
    EXPECT_TRUE(FlashChanges().empty());
    EXPECT_EQ(m_pDevice->GetLastError(), kSignature);
    EXPECT_EQ(Flash(), before);
}

TEST_F(CQ40FirmwareUpdateTest, FlashFailuresAreReported)
{
    PutFile("FWIMAGE_1.2.4.0.q40", GoodImage(1002004000));

    // An erase that fails stops the update before any write.
    IDeviceUpdateFirmware* camera = &Make();
    m_pCamera->InjectControlFault({Emulated::EControlFault::Stall, 0x40, 0x34, 0, 1});
    EXPECT_FALSE(camera->UpdateFirmware());
    EXPECT_EQ(m_pDevice->GetLastError(), EError::CameraControlWriteFail);
    auto changes = FlashChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].result, Usb::EUsbResult::Stall);

    // A write failing in the middle stops the writes there.
    camera = &Make();
    WithFlash([](CQ40Model& model) { model.FailFlashWriteAt(0x40010); });
    EXPECT_FALSE(camera->UpdateFirmware());
    EXPECT_EQ(m_pDevice->GetLastError(), EError::CameraControlWriteFail);
    changes = FlashChanges(); // the information block's four pieces come first
    ASSERT_EQ(changes.size(), 7 + 4 + 0x40000 / 256 + 1);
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
    EXPECT_EQ(FlashChanges().size(), 7 + kWrites); // every write went through
    EXPECT_EQ(m_pDevice->GetLastError(), EError::CameraFirmwareCorrupted);
}

// A camera whose update was cut off after the erase shows no identity; a retry takes it from the
// copy the update left in the data folder for this camera, and from nothing else.
TEST_F(CQ40FirmwareUpdateTest, AnErasedIdentityComesOnlyFromTheCamerasOwnCopy)
{
    PutFile("FWIMAGE_1.2.4.0.q40", GoodImage(1002004000));
    IDeviceUpdateFirmware* camera = &InterruptAfterErase();
    ASSERT_EQ(Le(Flash(), kInfo, 8), UINT64_MAX); // the information block is erased

    const std::filesystem::path copy = IdentityCopyFile("SN-Q40-FW").value();
    const Bytes saved = ReadBytes(copy);
    const SCameraPlace here = CameraPlace(m_pCamera->Info().devicePath);
    const SQ40Identity own = OwnIdentity();
    const SQ40Identity other = OtherIdentity("SN-OTHER");
    Bytes corrupt = saved;
    corrupt[20] ^= 0x01;
    struct SCase
    {
        const char* what;
        std::function<void()> change;
    };
    const SCase cases[] = {
        {"corrupt", [&] { WriteBytes(copy, corrupt); }},
        {"truncated", [&] { WriteBytes(copy, Bytes(saved.begin(), saved.end() - 1)); }},
        {"foreign", [&] { std::filesystem::rename(copy, IdentityCopyFile("SN-OTHER").value()); }},
        {"missing", [&] { std::filesystem::remove(copy); }},
        {"finished", [&] { EXPECT_TRUE(SaveIdentityCopy(own, here, false)); }},
        {"taken at another port",
         [&] { EXPECT_TRUE(SaveIdentityCopy(own, CameraPlace("elsewhere"), true)); }},
        {"one more from this camera", [&] { EXPECT_TRUE(SaveIdentityCopy(other, here, true)); }},
    };
    const auto restoreCopy = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(copy.parent_path()))
            if (entry.path().extension() == ".identity")
                std::filesystem::remove(entry.path());
        WriteBytes(copy, saved);
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        restoreCopy();
        c.change();
        m_pCamera->ClearRequestLog();
        EXPECT_FALSE(camera->UpdateFirmware());
        EXPECT_TRUE(FlashChanges().empty());
        EXPECT_EQ(m_pDevice->GetLastError(), EError::CameraInfoReadFail);
    }
    // The log says where the copies are and where each was taken.
    const std::filesystem::path log = CSettings::LogFile().value();
    const std::string text(std::istreambuf_iterator<char>(std::ifstream(log).rdbuf()), {});
    EXPECT_NE(text.find("no single copy of an unfinished update in " +
                        copy.parent_path().string() + " matches the camera at " +
                        here.devicePath),
              std::string::npos);
    EXPECT_NE(text.find(IdentityCopyFile("SN-OTHER")->filename().string() +
                        " (serial number SN-OTHER) was taken from the camera at " +
                        here.devicePath),
              std::string::npos);

    // With its own copy back, beside another camera's, the retry goes through and the copy is
    // marked finished.
    restoreCopy();
    EXPECT_TRUE(SaveIdentityCopy(other, CameraPlace("another camera"), true));
    ASSERT_TRUE(camera->UpdateFirmware());
    Reopen();
    EXPECT_STREQ(m_pDevice->GetName(), "Q40 emulated");
    EXPECT_STREQ(m_pDevice->GetSerialNumber(), "SN-Q40-FW");
    SQ40Identity erased;
    erased.name.fill('\xFF');
    erased.serialNumber.fill('\xFF');
    EXPECT_FALSE(MatchIdentityCopy(here, erased));
    // The copy was replaced whole: no temporary file is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(copy.parent_path()))
        EXPECT_TRUE(entry.path() == copy || entry.path().extension() == ".log" ||
                    entry.path() == IdentityCopyFile("SN-OTHER"))
            << entry.path();
}

// The copy of the identity an update keeps is saved again before the erase, also when an
// unfinished copy of it is there already: a whole identity with a copy of an earlier update cut
// off elsewhere, and an identity lost to an update cut off after the erase. When that save fails
// the update is refused and nothing is erased; the copy there stays as it was. The save fails
// here as the copy's path leaves no room for the name of the temporary file beside it.
TEST_F(CQ40FirmwareUpdateTest, AnUpdateWhoseCopyCannotBeSavedAgainErasesNothing)
{
    PutFile("FWIMAGE_1.2.4.0.q40", GoodImage(1002004000));
    constexpr size_t kLongestPath = 4095; // PATH_MAX less the terminating zero
    const std::filesystem::path deep = m_xFolder.Path() / "deep";
    const auto padded = [&] { // a data folder whose copy has a path of kLongestPath - 3 bytes
        const CScopedEnvironment dataHome("XDG_DATA_HOME", deep.string());
        size_t missing = kLongestPath - 3 - IdentityCopyFile("SN-Q40-FW")->string().size();
        std::string folder = deep.string();
        while (missing > 0) {
            const size_t length = missing > 201 ? std::min<size_t>(200, missing - 3) : missing - 1;
            folder += "/" + std::string(length, 'd');
            missing -= length + 1;
        }
        return folder;
    }();
    struct SCase
    {
        const char* what;
        // The camera, with its copy in the fixture's data folder.
        std::function<IDeviceUpdateFirmware&()> make;
    };
    const SCase cases[] = {
        {"whole identity",
         [&]() -> IDeviceUpdateFirmware& {
             EXPECT_TRUE(SaveIdentityCopy(OwnIdentity(), CameraPlace("elsewhere"), true));
             return Make();
         }},
        {"identity lost", [&]() -> IDeviceUpdateFirmware& { return InterruptAfterErase(); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        IDeviceUpdateFirmware& camera = c.make();
        const Bytes copy = ReadBytes(IdentityCopyFile("SN-Q40-FW").value());
        const Bytes before = Flash();
        const CScopedEnvironment dataHome("XDG_DATA_HOME", padded);
        const std::filesystem::path file = IdentityCopyFile("SN-Q40-FW").value();
        ASSERT_EQ(file.string().size(), kLongestPath - 3);
        std::filesystem::create_directories(file.parent_path());
        WriteBytes(file, copy);
        m_pCamera->ClearRequestLog();
        EXPECT_FALSE(camera.UpdateFirmware());
        EXPECT_EQ(m_pDevice->GetLastError(), EError::CameraInfoWriteFail);
        EXPECT_TRUE(FlashChanges().empty());
        EXPECT_EQ(Flash(), before);
        EXPECT_EQ(ReadBytes(file), copy);
    }
}

// A copy that cannot be marked finished once the image is verified leaves the update standing
// (the flash is right) and is logged: the copy still names an unfinished update at the camera's
// port, and the advice is one that works with the camera up to date (deleting the copy).
// The save fails here as a folder takes the copy's place once the flash is erased.
TEST_F(CQ40FirmwareUpdateTest, ACopyThatCannotBeMarkedFinishedIsLogged)
{
    const Bytes image = GoodImage(1002004000);
    PutFile("FWIMAGE_1.2.4.0.q40", image);
    const Testing::CScopedLog log;
    IDeviceUpdateFirmware& camera = Make();
    const Bytes original = Flash();
    const std::filesystem::path copy = IdentityCopyFile("SN-Q40-FW").value();
    bool replaced = false;
    m_pCamera->SetControlObserver([&](const Emulated::SControlSetup& setup) {
        if (setup.request != 0x34 || replaced)
            return;
        replaced = true;
        std::filesystem::remove(copy);
        std::filesystem::create_directories(copy / "held");
    });
    EXPECT_TRUE(camera.UpdateFirmware());
    m_pCamera->SetControlObserver(nullptr);
    ASSERT_TRUE(replaced);
    const Bytes expected = WithIdentity(image, original);
    const Bytes flash = Flash();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));

    EXPECT_EQ(log.Count("its identity copy " + copy.string() + " could not be marked finished; it "
                        "still names an unfinished update at " + m_pCamera->Info().devicePath +
                        " and refuses updates of other cameras there. The flash is right: delete "
                        "the copy once the data folder is writable\n"),
              1u);
}

// An intact camera is updated with its own identity whatever unfinished copy of another camera
// taken at another port fits it: of a serial number whose 1 bits its own holds or that is the
// start of its own. The camera's own copy is saved, the other stays unfinished; so also once the
// camera holds a whole image.
TEST_F(CQ40FirmwareUpdateTest, AnIntactCameraKeepsItsIdentityBesideAnotherCamerasCopy)
{
    const Bytes image = GoodImage(1002004000);
    PutFile("FWIMAGE_1.2.4.0.q40", image);
    for (const char* serialNumber : {"SN-Q00-FW", "SN-Q40"}) { // of the other camera
        SCOPED_TRACE(serialNumber);
        const CTemporaryFolder data;
        const CScopedEnvironment dataHome("XDG_DATA_HOME", data.Path().string());
        IDeviceUpdateFirmware& camera = Make();
        const Bytes expected = WithIdentity(image, Flash());
        const SQ40Identity other = OtherIdentity(serialNumber);
        const SCameraPlace otherPlace = CameraPlace("emulated:another-port");
        ASSERT_TRUE(SaveIdentityCopy(other, otherPlace, true));
        for (int update = 0; update < 2; ++update) {
            ASSERT_TRUE(camera.UpdateFirmware());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Flash().begin()));
            EXPECT_TRUE(std::filesystem::exists(IdentityCopyFile("SN-Q40-FW").value()));
        }
        EXPECT_EQ(MatchIdentityCopy(otherPlace, other).value_or(SQ40Identity{}).serialNumber,
                  other.serialNumber);
        Reopen();
        EXPECT_STREQ(m_pDevice->GetSerialNumber(), "SN-Q40-FW");
    }
}

// At a port where another camera's update was cut off after the erase, a retry of an update cut
// off in turn would find that camera's unfinished copy beside this one's, both fitting the erased
// flash, whether or not this camera's serial number fits the other's. So the update is refused
// before anything is erased, also when the camera's own flash lost its identity to an update cut
// off at another port, and the log names the copy and the ways on: the camera is updated at
// another port, and at this one once the other camera's update is finished there.
TEST_F(CQ40FirmwareUpdateTest, AnUpdateAtAPortHoldingAnotherCamerasUnfinishedCopyIsRefused)
{
    const Bytes image = GoodImage(1002004000);
    PutFile("FWIMAGE_1.2.4.0.q40", image);
    // A port as the libusb backend names it, the same for any camera plugged there.
    const std::string port = "libusb:2-1.4";
    struct SCase
    {
        const char* otherSerial;
        const char* otherName;
        bool torn; // the camera's flash torn inside its serial number at its own port
    };
    const SCase cases[] = {
        {"SN-Q40", "Q40 emulated", false}, // fits the camera's bits
        {"SN-Q41-FW", "Q40 emulated", false},
        {"SN-Q40-OTHER", "Q40 other", true}, // does not fit what the torn flash shows
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.otherSerial);
        const Testing::CScopedLog log;
        Make();
        const Bytes expected = WithIdentity(image, Flash());
        const std::filesystem::path copy = IdentityCopyFile("SN-Q40-FW").value();
        if (c.torn) {
            m_pCamera->InjectControlFault(
                kTornInsideTheSerialNumber.Fault(Emulated::EControlFault::TornPowerLoss));
            EXPECT_FALSE(m_pDevice->UpdateFirmware());
            m_pCamera->Plug();
        }
        const Bytes before = Flash();
        const Bytes copyBefore = ReadBytes(copy); // none unless torn
        Emulated::SQ40ModelConfig config = Config();
        config.name = c.otherName;
        const std::shared_ptr<CEmulatedCamera> other = Attach(c.otherSerial, config);
        other->SetDevicePath(port);
        other->InjectControlFault({Emulated::EControlFault::PowerLossAfter, 0x40, 0x34, 0, 1, 2});
        EXPECT_FALSE(OpenCamera(*other)->UpdateFirmware()); // its identity's sector erased
        m_xBus.Detach(other);

        m_pCamera->SetDevicePath(port);
        CLogWriter& writer = CLogWriter::Instance();
        const int level = writer.GetLevel();
        writer.SetLevel(2);
        EXPECT_FALSE(Reopen().UpdateFirmware());
        writer.SetLevel(level);
        EXPECT_EQ(m_pDevice->GetLastError(), EError::CameraInfoWriteFail);
        EXPECT_TRUE(FlashChanges().empty());
        EXPECT_EQ(Flash(), before);
        EXPECT_EQ(ReadBytes(copy), copyBefore);
        EXPECT_EQ(std::filesystem::exists(copy), c.torn);
        EXPECT_EQ(log.Count("firmware update: the unfinished copy " +
                            IdentityCopyFile(c.otherSerial)->string() +
                            " of another identity was taken at " + port +
                            "; a retry of this update there, were it cut off, could not tell "
                            "that copy from this camera's, so nothing is erased: finish that "
                            "camera's update at this port, or update SN-Q40-FW at another port"),
                  1u);
        EXPECT_EQ(log.Count("restored from its copy"), 0u); // the copy was not kept

        m_pCamera->SetDevicePath(std::nullopt);
        ASSERT_TRUE(Reopen().UpdateFirmware());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Flash().begin()));
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
        m_xBus.Attach(other);
        EXPECT_TRUE(OpenCamera(*other)->UpdateFirmware());
        m_xBus.Detach(other);
        m_xBus.Attach(m_pCamera);
        m_pCamera->SetDevicePath(port);
        ASSERT_TRUE(Reopen().UpdateFirmware());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Flash().begin()));
        const Bytes otherFlash = Flash(*other);
        EXPECT_STREQ(reinterpret_cast<const char*>(&otherFlash[kInfo + 136]), c.otherSerial);
    }
}

// A flash that shows a whole identity and an update cut off, in its erase (the image region
// begins erased) or in its writes (no version yet), cannot tell whether that identity is the
// camera's when an unfinished copy of another identity fits it: the retry is refused, the log
// names the flash's serial number and the copy, and nothing is written.
TEST_F(CQ40FirmwareUpdateTest, ACutOffUpdateBesideAFittingCopyOfAnotherIdentityIsRefused)
{
    PutFile("FWIMAGE_1.2.4.0.q40", GoodImage(1002004000));
    struct SCase
    {
        const char* what;
        uint8_t request; // cut off after the first (skip + 1) of these
        int skip;
        size_t at; // a byte of the information block, given bits
        uint8_t bits;
        const char* serialNumber; // then shown
    };
    const SCase cases[] = {
        {"erase, serial number", 0x34, 0, 136 + 3, 0x02, "SN-S40-FW"},
        {"erase, name", 0x34, 0, 8 + 11, 0x01, "SN-Q40-FW"},
        {"writes, serial number", 0x33, 4, 136 + 3, 0x02, "SN-S40-FW"}, // the first page too
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Testing::CScopedLog log;
        IDeviceUpdateFirmware* camera = &Make();
        ASSERT_TRUE(camera->UpdateFirmware()); // the camera holds a whole image
        m_pCamera->InjectControlFault(
            {Emulated::EControlFault::PowerLossAfter, 0x40, c.request, 0, 1, c.skip});
        EXPECT_FALSE(camera->UpdateFirmware());
        m_pCamera->Plug();
        WithFlash([&](CQ40Model& model) { model.Flash()[kInfo + c.at] |= c.bits; });
        const Bytes before = Flash();
        camera = &Reopen();
        EXPECT_FALSE(camera->UpdateFirmware());
        EXPECT_EQ(m_pDevice->GetLastError(), EError::CameraInfoReadFail);
        EXPECT_TRUE(FlashChanges().empty());
        EXPECT_EQ(Flash(), before);
        EXPECT_EQ(log.Count("the flash shows serial number " + std::string(c.serialNumber) +
                            " and an update cut off; the unfinished copy " +
                            IdentityCopyFile("SN-Q40-FW")->string() +
                            " of another identity fits it"),
                  1u);
    }
}

// What a power loss leaves of the information block, and the copy the retry finds.
struct STornBlock
{
    const char* name;
    std::vector<std::pair<size_t, size_t>> written; // [begin, end) of the block
    bool moved;           // the camera comes back at another port
    bool brought = false; // the only copy, brought from another machine

    friend void PrintTo(const STornBlock& block, std::ostream* out) { *out << block.name; }
};

const STornBlock kTornBlocks[] = {
    // an older version wrote the first page whole after the second and a power loss tore it
    // after its first half
    {"OlderUpdatesTornFirstPage", {{256, 320}, {0, 128}}, false},
    {"StartOfTheName", {{256, 320}, {8, 14}}, false},
    {"StartOfTheSerialNumberAtAnotherPort", {{256, 320}, {8, 140}}, true},
    {"NothingCopyBroughtFromAnotherMachine", {}, true, true},
    {"TornRecordVersionAtAnotherPort", {{256, 320}, {8, 256}, {0, 4}}, true},
};

class CQ40TornBlockTest : public CQ40FirmwareUpdateTest,
                          public ::testing::WithParamInterface<STornBlock>
{
};

// What a power loss leaves of the information block while it is written counts as no identity;
// the retry takes the camera's copy: the one taken from it, or, when the camera comes back at
// another port, the one whose serial number begins as the flash's does, or the only one, brought
// from another machine. A torn record version follows a whole block: that identity is the
// camera's.
TEST_P(CQ40TornBlockTest, RetryTakesTheCamerasCopy)
{
    const STornBlock& block = GetParam();
    const Bytes image = GoodImage(1002004000);
    PutFile("FWIMAGE_1.2.4.0.q40", image);
    Bytes original;
    IDeviceUpdateFirmware* camera = &InterruptAfterErase(&original);
    const Bytes expected = WithIdentity(image, original);
    WithFlash([&](CQ40Model& model) {
        for (const auto& [begin, end] : block.written)
            std::copy(expected.begin() + kInfo + begin, expected.begin() + kInfo + end,
                      model.Flash().begin() + kInfo + begin);
    });
    if (block.brought) {
        EXPECT_TRUE(SaveIdentityCopy(OwnIdentity(), {"another machine", "libusb:1-1"}, true));
    }
    if (block.moved) {
        m_pCamera->SetDevicePath("emulated:another-port");
        camera = &Reopen();
    }
    ASSERT_TRUE(camera->UpdateFirmware());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Flash().begin()));
    Reopen();
    EXPECT_STREQ(m_pDevice->GetName(), "Q40 emulated");
    EXPECT_STREQ(m_pDevice->GetSerialNumber(), "SN-Q40-FW");
}

INSTANTIATE_TEST_SUITE_P(TornBlocks, CQ40TornBlockTest, ::testing::ValuesIn(kTornBlocks),
                         [](const auto& test) { return std::string(test.param.name); });

class CQ40FirmwareInterruptionTest
    : public CQ40FirmwareUpdateTest,
      public ::testing::WithParamInterface<std::tuple<SInterruption, Emulated::EControlFault::ID>>
{
protected:
    // Runs the update on camera, cut off at the step of the parameter; the camera is back on
    // the bus afterwards.
    void Interrupt(CEmulatedCamera& camera)
    {
        const auto& [point, fault] = GetParam();
        Interrupt(camera, point, fault);
    }
    // The same, cut off by fault at point.
    void Interrupt(CEmulatedCamera& camera, const SInterruption& point,
                   Emulated::EControlFault::ID fault)
    {
        std::unique_ptr<CKelvaneDevice_Q40> device = OpenCamera(camera);
        camera.InjectControlFault(point.Fault(fault));
        EXPECT_EQ(device->UpdateFirmware(), point.reported);
        ASSERT_FALSE(camera.IsPlugged());
        device.reset();
        camera.Plug();
    }
    // A second camera, "Q40 other" with the serial number "SN-Q40-OTHER" in MLA mode 3.
    std::shared_ptr<CEmulatedCamera> AttachOther()
    {
        Emulated::SQ40ModelConfig config = Config();
        config.name = "Q40 other";
        config.mlaMode = 3;
        return Attach("SN-Q40-OTHER", std::move(config));
    }
    // The camera opened afresh has the name, serial number and MLA mode 2 or 3 (both fix the
    // window, so the resolution cannot be set).
    void ExpectIdentity(CEmulatedCamera& camera, const char* name, const char* serialNumber)
    {
        const std::unique_ptr<CKelvaneDevice_Q40> device = OpenCamera(camera);
        EXPECT_STREQ(device->GetName(), name);
        EXPECT_STREQ(device->GetSerialNumber(), serialNumber);
        int canSetResolution = -1;
        EXPECT_TRUE(device->GetProperty(ECamProperty::CanSetResolution, &canSetResolution));
        EXPECT_EQ(canSetResolution, 0);
    }
};

// The camera leaves the bus (unplugged, or out of power) right after the step, or loses power
// during a write or an erase; once it is back, a retry installs the image, and the camera keeps its
// name, serial number and MLA mode. An unfinished copy of another camera that fits the camera's
// identity (its serial number is the start of the camera's) is left alone.
TEST_P(CQ40FirmwareInterruptionTest, RetryKeepsTheCamerasIdentity)
{
    const SInterruption& point = std::get<0>(GetParam());
    const Bytes image = GoodImage(1002004000);
    PutFile("FWIMAGE_1.2.4.0.q40", image);
    Make();
    const Bytes expected = WithIdentity(image, Flash());
    m_pDevice.reset();
    const SQ40Identity other = OtherIdentity("SN-Q40");
    const SCameraPlace otherPlace = CameraPlace("emulated:another-port");
    ASSERT_TRUE(SaveIdentityCopy(other, otherPlace, true));

    Interrupt(*m_pCamera);
    IDeviceUpdateFirmware* camera = &Reopen();
    // Until the image is whole the camera does not show the new version.
    EXPECT_EQ(camera->IsFirmwareUpdateAvailable(), !point.imageWhole);

    ASSERT_TRUE(camera->UpdateFirmware());
    const Bytes flash = Flash();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
    EXPECT_FALSE(camera->IsFirmwareUpdateAvailable());
    m_pDevice.reset();
    ExpectIdentity(*m_pCamera, "Q40 emulated", "SN-Q40-FW");
    EXPECT_TRUE(MatchIdentityCopy(otherPlace, other));
}

const auto kInterruptionName = [](const auto& test) {
    return std::string(std::get<0>(test.param).name) +
           (std::get<1>(test.param) == Emulated::EControlFault::UnplugAfter ? "_Unplug"
                                                                            : "_PowerLoss");
};

INSTANTIATE_TEST_SUITE_P(
    EveryStep, CQ40FirmwareInterruptionTest,
    ::testing::Combine(::testing::ValuesIn(kInterruptions),
                       ::testing::Values(Emulated::EControlFault::UnplugAfter,
                                         Emulated::EControlFault::PowerLossAfter)),
    kInterruptionName);
INSTANTIATE_TEST_SUITE_P(
    TornChanges, CQ40FirmwareInterruptionTest,
    ::testing::Combine(::testing::ValuesIn(kTornChanges),
                       ::testing::Values(Emulated::EControlFault::TornPowerLoss)),
    kInterruptionName);

class CQ40TwoCameraInterruptionTest : public CQ40FirmwareInterruptionTest
{
};

// Two cameras whose updates were cut off where their flash lost the identity leave two
// unfinished copies; each retry takes its own camera's. A camera whose own copy is not there (it
// lies on another machine or with another user) is refused and never takes the other's.
TEST_P(CQ40TwoCameraInterruptionTest, EachCameraGetsItsOwnIdentity)
{
    const Bytes image = GoodImage(1002004000);
    PutFile("FWIMAGE_1.2.4.0.q40", image);
    m_pCamera = Attach("SN-Q40-FW", Config());
    const std::shared_ptr<CEmulatedCamera> other = AttachOther();
    const Bytes expected = WithIdentity(image, Flash());
    const Bytes otherExpected = WithIdentity(image, Flash(*other));
    Interrupt(*m_pCamera);
    Interrupt(*other);

    const std::filesystem::path own = IdentityCopyFile("SN-Q40-FW").value();
    const std::filesystem::path elsewhere = own.parent_path().parent_path() / "elsewhere";
    std::filesystem::rename(own, elsewhere);
    const Bytes before = Flash();
    ASSERT_FALSE(Reopen().UpdateFirmware());
    EXPECT_TRUE(FlashChanges().empty());
    EXPECT_EQ(Flash(), before);

    std::filesystem::rename(elsewhere, own);
    EXPECT_TRUE(OpenCamera(*other)->UpdateFirmware());
    EXPECT_TRUE(Reopen().UpdateFirmware());
    m_pDevice.reset();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Flash().begin()));
    EXPECT_TRUE(std::equal(otherExpected.begin(), otherExpected.end(), Flash(*other).begin()));
    ExpectIdentity(*m_pCamera, "Q40 emulated", "SN-Q40-FW");
    ExpectIdentity(*other, "Q40 other", "SN-Q40-OTHER");
}

INSTANTIATE_TEST_SUITE_P(
    IdentityLost, CQ40TwoCameraInterruptionTest,
    ::testing::Values(std::tuple{kInterruptions[2], Emulated::EControlFault::PowerLossAfter},
                      std::tuple{kInterruptions[8], Emulated::EControlFault::UnplugAfter},
                      std::tuple{kTornChanges[2], Emulated::EControlFault::TornPowerLoss}),
    kInterruptionName);

class CQ40PortChangeInterruptionTest : public CQ40FirmwareInterruptionTest
{
protected:
    // A camera's update at one port is cut off: before the erase, in the read-back, inside the
    // serial number, or after the erase with the camera's copy then replaced by one brought from
    // another machine. Its next update, at another port, is cut off after the erase. The camera's
    // unfinished copy then guards the port of that next update: another camera's update there is
    // refused before anything is erased, and the retry there, whether or not that other camera came
    // by, takes the camera's own copy. Then the other camera is updated there with its own
    // identity. otherComes: the other camera tries an update at the next update's port before the
    // retry.
    void ExpectTheCopyGuardsThePortOfTheNext(bool otherComes)
    {
        const Bytes image = GoodImage(1002004000);
        PutFile("FWIMAGE_1.2.4.0.q40", image);
        const std::string firstPort = "libusb:1-1";
        const std::string port = "libusb:1-2";
        struct SFirstCut
        {
            SInterruption point;
            Emulated::EControlFault::ID fault;
            bool brought = false; // the camera's copy replaced by one from another machine
        };
        const SFirstCut firstCuts[] = {
            {kInterruptions[0], Emulated::EControlFault::Unplug}, // the first erase is never run
            {kInterruptions[16], Emulated::EControlFault::UnplugAfter}, // VerifyMiddle
            {kTornInsideTheSerialNumber, Emulated::EControlFault::TornPowerLoss},
            {kInterruptions[2], Emulated::EControlFault::PowerLossAfter, true}, // Erase2
        };
        for (const SFirstCut& first : firstCuts) {
            SCOPED_TRACE(std::string(first.point.name) + (first.brought ? ", copy brought" : "") +
                         (otherComes ? ", the other camera comes" : ""));
            const CTemporaryFolder data;
            const CScopedEnvironment dataHome("XDG_DATA_HOME", data.Path().string());
            Make();
            m_pDevice.reset();
            const Bytes expected = WithIdentity(image, Flash());
            const std::shared_ptr<CEmulatedCamera> other = AttachOther();
            const Bytes otherBefore = Flash(*other);
            m_pCamera->SetDevicePath(firstPort);
            Interrupt(*m_pCamera, first.point, first.fault);
            if (first.brought) {
                ASSERT_TRUE(SaveIdentityCopy(OwnIdentity(), {"another machine", firstPort}, true));
            }
            m_pCamera->SetDevicePath(port);
            Interrupt(*m_pCamera);
            m_pCamera->SetDevicePath(std::nullopt);

            if (otherComes) {
                other->SetDevicePath(port); // cut off after the erase too, were it not refused
                {
                    const std::unique_ptr<CKelvaneDevice_Q40> device = OpenCamera(*other);
                    const auto& [point, fault] = GetParam();
                    other->InjectControlFault(point.Fault(fault));
                    EXPECT_FALSE(device->UpdateFirmware());
                    EXPECT_EQ(device->GetLastError(), EError::CameraInfoWriteFail);
                }
                EXPECT_EQ(Flash(*other), otherBefore);
                other->ClearFaults();
                other->Plug(); // had the update been cut off
                other->SetDevicePath(std::nullopt);
            }

            m_pCamera->SetDevicePath(port);
            EXPECT_TRUE(Reopen().UpdateFirmware());
            m_pDevice.reset();
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Flash().begin()));
            ExpectIdentity(*m_pCamera, "Q40 emulated", "SN-Q40-FW");
            m_pCamera->SetDevicePath(std::nullopt);

            other->SetDevicePath(port);
            EXPECT_TRUE(OpenCamera(*other)->UpdateFirmware());
            const Bytes otherExpected = WithIdentity(image, otherBefore);
            EXPECT_TRUE(
                std::equal(otherExpected.begin(), otherExpected.end(), Flash(*other).begin()));
            ExpectIdentity(*other, "Q40 other", "SN-Q40-OTHER");
            m_xBus.Detach(other);
        }
    }
};

// Each half is a test of its own, so that each stays light under ThreadSanitizer.
TEST_P(CQ40PortChangeInterruptionTest, TheCopyOfAnEarlierUpdateGuardsThePortOfTheNext)
{
    ExpectTheCopyGuardsThePortOfTheNext(true);
}

TEST_P(CQ40PortChangeInterruptionTest, TheRetryAtTheNextPortTakesTheCopyOfTheEarlierUpdate)
{
    ExpectTheCopyGuardsThePortOfTheNext(false);
}

// Cut off after the erase: the identity's sector erased, the information block half written, and
// the identity written back.
INSTANTIATE_TEST_SUITE_P(
    AfterTheErase, CQ40PortChangeInterruptionTest,
    ::testing::Values(std::tuple{kInterruptions[2], Emulated::EControlFault::PowerLossAfter},
                      std::tuple{kInterruptions[8], Emulated::EControlFault::UnplugAfter},
                      std::tuple{kInterruptions[11], Emulated::EControlFault::UnplugAfter}),
    kInterruptionName);

} // namespace
} // namespace Vt::Kelvane
