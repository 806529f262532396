/*
 * Tests CVtCrypt's key import and block decryption against one 1024-bit RSA key that OpenSSL
 * generates once per suite. CTestKey turns the key into blobs: six 32-bit header fields, then the
 * exponent and the modulus, plus the two primes for the private blob. It encrypts data as a header
 * block that declares the plaintext length, followed by the plaintext in 112-byte chunks, each
 * padded with PKCS#1 v1.5 into a 128-byte block. The fixture imports the public blob and then the
 * private blob, runs the encrypted bytes through Decrypt, and compares either the plaintext or the
 * chain of thrown messages. The key-file tests write both blobs as base64 lines and read them back
 * through ReadFirmwareKeys.
 */
#include "CVtCrypt.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include "CBase64.h"
#include "FirmwareKeys.h"
#include "TestFolders.h"
#include "Vt/Testing/ExceptionText.h"

namespace Vt {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies a byte vector into a CVtArrayUChar of the same length; an empty vector gives a
// zero-length array and the copy is skipped.
CVtArrayUChar ToArray(const Bytes& bytes)
{
    CVtArrayUChar array;
    array.New(bytes.size());
    if (!bytes.empty())
        std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(array.GetDataPtr()));
    return array;
}

// Reverses ToArray; a zero-length array gives an empty vector without building one from the data
// pointer.
Bytes ToBytes(const CVtArrayUChar& array)
{
    const auto* data = static_cast<const unsigned char*>(array.GetDataPtr());
    return array.Length() == 0 ? Bytes{} : Bytes(data, data + array.Length());
}

// Appends value least significant byte first, so 1024 (0x400) is written as 00 04 00 00.
void AppendU32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A test key pair and the blobs and blocks made with it.
class CTestKey
{
public:
    // EVP_RSA_gen(1024) makes a new key with the default exponent 65537; the unique_ptr owns it,
    // which is why copying is deleted.
    CTestKey() : m_key(EVP_RSA_gen(1024), &EVP_PKEY_free) {}
    CTestKey(const CTestKey&) = delete;
    CTestKey& operator=(const CTestKey&) = delete;

    Bytes PublicBlob() const { return Blob(false); }
    Bytes PrivateBlob() const { return Blob(true); }

    // One 128-byte block holding plaintext.
    Bytes EncryptBlock(const Bytes& plaintext) const
    {
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr), &EVP_PKEY_CTX_free);
        Bytes block(128);
        size_t length = block.size();
        // With a 1024-bit modulus, PKCS#1 v1.5 padding always gives 128 bytes and takes at most
        // 117 plaintext bytes, so full 112-byte chunks and the 113-byte block used below both fit.
        EXPECT_GT(EVP_PKEY_encrypt_init(ctx.get()), 0);
        EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 0);
        EXPECT_GT(
            EVP_PKEY_encrypt(ctx.get(), block.data(), &length, plaintext.data(), plaintext.size()),
            0);
        EXPECT_EQ(length, 128u);
        return block;
    }

    // The header block for plaintext length declared, then the plaintext in 112-byte blocks.
    Bytes Encrypt(const Bytes& plaintext, uint64_t declared) const
    {
        // Only the first 8 bytes hold the declared length, least significant first, and the rest
        // stay zero; declared need not match plaintext.size(), so tests can overstate or
        // understate it.
        Bytes header(112);
        for (int i = 0; i < 8; ++i)
            header[i] = static_cast<unsigned char>(declared >> (8 * i));
        Bytes data = EncryptBlock(header);
        // Trace: 300 bytes split into 112, 112 and 76, giving the header plus three blocks, 512
        // bytes in all; empty plaintext gives the header block alone.
        for (size_t offset = 0; offset < plaintext.size(); offset += 112) {
            const Bytes piece(plaintext.begin() + offset,
                              plaintext.begin() + std::min(offset + 112, plaintext.size()));
            const Bytes block = EncryptBlock(piece);
            data.insert(data.end(), block.begin(), block.end());
        }
        return data;
    }

private:
    // Reads a key parameter as a big-endian number left-padded to bytes; BN_bn2binpad returns -1
    // when the number is too large, and the EXPECT catches that.
    Bytes Number(const char* name, size_t bytes) const
    {
        BIGNUM* value = nullptr;
        EXPECT_TRUE(EVP_PKEY_get_bn_param(m_key.get(), name, &value));
        Bytes out(bytes);
        EXPECT_EQ(BN_bn2binpad(value, out.data(), static_cast<int>(bytes)),
                  static_cast<int>(bytes));
        BN_clear_free(value);
        return out;
    }

    // The public blob is 24 header bytes, 3 exponent bytes and 128 modulus bytes, 155 in all; the
    // private blob adds two 64-byte primes for 283, the sizes checked for the shipped key file.
    Bytes Blob(bool withPrimes) const
    {
        Bytes blob;
        AppendU32(blob, withPrimes ? 0x32415352 : 0x31415352);
        AppendU32(blob, 1024);
        AppendU32(blob, 3);
        AppendU32(blob, 128);
        AppendU32(blob, withPrimes ? 64 : 0);
        AppendU32(blob, withPrimes ? 64 : 0);
        for (const auto& part :
             {Number(OSSL_PKEY_PARAM_RSA_E, 3), Number(OSSL_PKEY_PARAM_RSA_N, 128)})
            blob.insert(blob.end(), part.begin(), part.end());
        if (withPrimes)
            for (const auto& part :
                 {Number(OSSL_PKEY_PARAM_RSA_FACTOR1, 64), Number(OSSL_PKEY_PARAM_RSA_FACTOR2, 64)})
                blob.insert(blob.end(), part.begin(), part.end());
        return blob;
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

class CVtCryptTest : public testing::Test
{
protected:
    // Key generation is slow, so it runs once per suite; every test shares s_key, which is deleted
    // after the last test.
    static void SetUpTestSuite() { s_key = new CTestKey; }
    static void TearDownTestSuite() { delete s_key; }

    // Imports the test key in the update's order: public, then private.
    void ImportTestKey()
    {
        m_crypt.ImportPublicKey(ToArray(s_key->PublicBlob()));
        m_crypt.ImportPrivateKey(ToArray(s_key->PrivateBlob()));
    }

    Bytes Decrypt(const Bytes& data)
    {
        CVtArrayUChar plaintext;
        const CVtArrayUChar source = ToArray(data);
        m_crypt.Decrypt(&plaintext, &source);
        return ToBytes(plaintext);
    }

    // Returns the messages of the thrown chain, outer message first, as the expected lists below
    // show.
    std::vector<std::string> DecryptFailure(const Bytes& data)
    {
        return Testing::ThrownMessages([&] { Decrypt(data); });
    }

    static inline CTestKey* s_key = nullptr;
    CVtCrypt m_crypt;
};

// Because 7 and 256 share no factor, any 256 consecutive bytes are distinct, so a misplaced or cut
// block changes the result.
Bytes Pattern(size_t length)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return bytes;
}

TEST_F(CVtCryptTest, DecryptsBlocksMadeWithTheKey)
{
    ImportTestKey();
    // The lengths cover empty input, one byte, exactly one chunk, one byte into a second chunk,
    // and a partial third chunk.
    for (const size_t length : {0u, 1u, 112u, 113u, 300u}) {
        const Bytes plaintext = Pattern(length);
        EXPECT_EQ(Decrypt(s_key->Encrypt(plaintext, length)), plaintext) << length;
    }
    // A shorter declared length cuts the last block.
    const Bytes plaintext = Pattern(300);
    // Declaring 250 of the 300 bytes keeps 224 bytes from the first two blocks and 26 from the
    // third.
    EXPECT_EQ(Decrypt(s_key->Encrypt(plaintext, 250)),
              Bytes(plaintext.begin(), plaintext.begin() + 250));
}

TEST_F(CVtCryptTest, DeclaredLengthBeyondTheBlocksIsRefused)
{
    ImportTestKey();
    const std::vector<std::string> expected = {"Error while decrypting data!",
                                               "Plaintext length exceeds the encrypted data."};
    // 100 bytes fill one 112-byte block, so 113 declared bytes exceed what the blocks hold; one
    // declared byte with no blocks, and the largest 64-bit length, are refused with the same
    // chain.
    EXPECT_EQ(DecryptFailure(s_key->Encrypt(Pattern(100), 113)), expected);
    EXPECT_EQ(DecryptFailure(s_key->Encrypt({}, 1)), expected);
    EXPECT_EQ(DecryptFailure(s_key->Encrypt({}, UINT64_MAX)), expected);
}

TEST_F(CVtCryptTest, SourceSizeMustBeAWholeNumberOfBlocks)
{
    ImportTestKey();
    // None of these is a positive multiple of 128; an empty source is refused too, even though it
    // holds no partial block.
    for (const size_t size : {0u, 127u, 129u, 255u}) {
        const auto thrown = Testing::CatchChain([&] { Decrypt(Bytes(size)); });
        EXPECT_EQ(thrown.messages,
                  (std::vector<std::string>{"Error while decrypting data!",
                                            "Source data block has invalid size."}))
            << size;
        // Both the outer and the inner exception are raised in Decrypt, so the recorded function
        // and file appear twice.
        EXPECT_EQ(thrown.functions,
                  (std::vector<std::string>{"Vt::CVtCrypt::Decrypt", "Vt::CVtCrypt::Decrypt"}));
        EXPECT_EQ(thrown.files, (std::vector<std::string>{"vtcrypt", "vtcrypt"}));
    }
}

TEST_F(CVtCryptTest, UndecryptableBlocksFail)
{
    const std::vector<std::string> expected = {"Error while decrypting data!", ""};
    // Without a private key the RSA step fails, and the inner message is empty.
    EXPECT_EQ(DecryptFailure(s_key->Encrypt(Pattern(10), 10)), expected); // no key yet
    m_crypt.ImportPublicKey(ToArray(s_key->PublicBlob()));
    EXPECT_EQ(DecryptFailure(s_key->Encrypt(Pattern(10), 10)), expected); // public key only
    ImportTestKey();
    // Zero decrypts to zero, which lacks the padding.
    EXPECT_EQ(DecryptFailure(Bytes(256, 0)), expected);
    // A valid header that declares zero bytes, followed by a block whose plaintext is 113 bytes,
    // one more than a chunk may hold.
    Bytes tooLong = s_key->Encrypt({}, 0);
    const Bytes block = s_key->EncryptBlock(Pattern(113));
    tooLong.insert(tooLong.end(), block.begin(), block.end());
    EXPECT_EQ(DecryptFailure(tooLong), expected);
}

TEST_F(CVtCryptTest, MalformedBlobsAreRefusedAndTheOldKeyIsGone)
{
    ImportTestKey();
    Bytes wrongMagic = s_key->PrivateBlob();
    // Byte 3 is the highest byte of the first header field; 282 is one byte short of the full
    // 283-byte blob; flipping a bit in the last byte of the second prime makes the primes' product
    // differ from the modulus.
    wrongMagic[3] = 0x31;
    Bytes truncated = s_key->PrivateBlob();
    truncated.resize(282);
    Bytes notAProduct = s_key->PrivateBlob();
    notAProduct.back() ^= 0x02;
    for (const Bytes& blob : {wrongMagic, truncated, notAProduct, s_key->PublicBlob(), Bytes{}}) {
        const auto thrown = Testing::CatchChain([&] { m_crypt.ImportPrivateKey(ToArray(blob)); });
        EXPECT_EQ(thrown.messages,
                  (std::vector<std::string>{"Error while importing private key!"}));
        EXPECT_EQ(thrown.functions, (std::vector<std::string>{"Vt::CVtCrypt::ImportPrivateKey"}));
    }
    // The failed imports left no usable key behind, so decryption now fails with the two-message
    // chain.
    EXPECT_EQ(DecryptFailure(s_key->Encrypt(Pattern(10), 10)).size(), 2u);
    const auto thrown =
        Testing::ThrownMessages([&] { m_crypt.ImportPublicKey(ToArray(s_key->PrivateBlob())); });
    EXPECT_EQ(thrown, (std::vector<std::string>{"Error while importing public key!"}));
}

TEST_F(CVtCryptTest, KeyFileCarriesBothBlobs)
{
    const Kelvane::Testing::CTemporaryFolder folder;
    const auto file = folder.Path() / "keys";
    {
        Codec::CBase64 base64;
        CVtArrayUChar publicText, privateText;
        const CVtArrayUChar publicBlob = ToArray(s_key->PublicBlob());
        const CVtArrayUChar privateBlob = ToArray(s_key->PrivateBlob());
        base64.Encode(&publicText, &publicBlob);
        base64.Encode(&privateText, &privateBlob);
        const Bytes a = ToBytes(publicText), b = ToBytes(privateText);
        // Writes each blob as one base64 line, public first; the inner scope closes the stream
        // before the file is read.
        std::ofstream(file) << std::string(a.begin(), a.end()) << "\n"
                            << std::string(b.begin(), b.end()) << "\n";
    }
    CVtArrayUChar publicKey, privateKey;
    // ReadFirmwareKeys decodes both lines back into blobs; decrypting with the imported pair
    // proves the round trip.
    ASSERT_TRUE(Kelvane::ReadFirmwareKeys(file, &publicKey, &privateKey));
    m_crypt.ImportPublicKey(publicKey);
    m_crypt.ImportPrivateKey(privateKey);
    EXPECT_EQ(Decrypt(s_key->Encrypt(Pattern(50), 50)), Pattern(50));

    // A missing file, and a file with only one line, both make ReadFirmwareKeys return false.
    EXPECT_FALSE(Kelvane::ReadFirmwareKeys(folder.Path() / "missing", &publicKey, &privateKey));
    std::ofstream(file) << "only one line\n";
    EXPECT_FALSE(Kelvane::ReadFirmwareKeys(file, &publicKey, &privateKey));
}

TEST_F(CVtCryptTest, ShippedKeyFileHoldsAUsableKeyPair)
{
    CVtArrayUChar publicKey, privateKey;
    ASSERT_TRUE(Kelvane::ReadFirmwareKeys(VT_DEFAULT_KEY_FILE, &publicKey, &privateKey));
    // 155 and 283 are the public and private blob sizes of a 1024-bit key laid out as Blob lays it
    // out, with a 3-byte exponent.
    EXPECT_EQ(publicKey.Length(), 155u);
    EXPECT_EQ(privateKey.Length(), 283u);
    m_crypt.ImportPublicKey(publicKey);
    m_crypt.ImportPrivateKey(privateKey);
}

} // namespace
} // namespace Vt
