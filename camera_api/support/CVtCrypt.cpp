/*
 * Decrypts RSA-encrypted data with a key imported from a blob, using OpenSSL EVP calls. Importing
 * parses the blob's header and big-endian numbers and builds an EVP_PKEY from them. For a key pair
 * it derives the private exponent and the CRT values. It then replaces the held key, and a failed
 * import leaves no key. Decrypt checks the source size, decrypts the header block for the
 * plaintext length and each later block into the destination, then cuts the destination to that
 * length. Each OpenSSL object lives in a unique_ptr with its matching free function, so every
 * early return releases it.
 */
#include "CVtCrypt.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "Vt/CVtException.h"

namespace Vt {

namespace {

constexpr const char* kFile = "vtcrypt";
constexpr size_t kBlockBytes = 128;
constexpr size_t kPlainBytes = 112;
// Six u32 fields: the magic, the bit length and four field lengths.
constexpr size_t kBlobHeaderBytes = 24;
constexpr uint32_t kPublicMagic = 0x31415352;  // "RSA1"
constexpr uint32_t kPrivateMagic = 0x32415352; // "RSA2"

struct SBnDeleter
{
    // BN_clear_free overwrites a number before freeing it; these numbers may hold a key's primes.
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using BigNum = std::unique_ptr<BIGNUM, SBnDeleter>;
struct SBnCtxDeleter
{
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct SParamBldDeleter
{
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct SParamDeleter
{
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct SPkeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

uint32_t ReadU32(const unsigned char* p)
{
    // Little-endian: the bytes 01 02 00 00 give 0x201 = 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The numbers of a key blob; empty when the blob is malformed.
struct SBlobNumbers
{
    BigNum e, n, p, q;
};

bool ParseBlob(const CVtArrayUChar& blob, bool privateKey, SBlobNumbers& numbers)
{
    const size_t size = blob.Length();
    const auto* data = static_cast<const unsigned char*>(blob.GetDataPtr());
    if (size < kBlobHeaderBytes || data == nullptr)
        return false;
    const uint32_t magic = ReadU32(data);
    const uint32_t bits = ReadU32(data + 4);
    // Widened to 64 bits, so the sum of four 32-bit lengths below cannot wrap.
    const uint64_t lengths[] = {ReadU32(data + 8), ReadU32(data + 12), ReadU32(data + 16),
                                ReadU32(data + 20)};
    // The modulus must take exactly the bytes its bit length needs: 1024 bits give (1024 + 7) / 8
    // = 128 bytes, and 1023 bits also give 128.
    if (magic != (privateKey ? kPrivateMagic : kPublicMagic) || lengths[0] == 0 ||
        lengths[1] == 0 || (bits + 7) / 8 != lengths[1])
        return false;
    if (privateKey && (lengths[2] == 0 || lengths[3] == 0))
        return false;
    const uint64_t needed =
        kBlobHeaderBytes + lengths[0] + lengths[1] + (privateKey ? lengths[2] + lengths[3] : 0);
    if (needed > size)
        return false;
    BigNum* targets[] = {&numbers.e, &numbers.n, &numbers.p, &numbers.q};
    const unsigned char* field = data + kBlobHeaderBytes;
    // The fields follow in the order exponent, modulus, prime 1, prime 2; a public blob reads only
    // the first two and ignores any prime lengths.
    for (int i = 0; i < (privateKey ? 4 : 2); ++i) {
        targets[i]->reset(BN_bin2bn(field, static_cast<int>(lengths[i]), nullptr));
        if (*targets[i] == nullptr)
            return false;
        field += lengths[i];
    }
    return true;
}

// Builds an OpenSSL key from the blob's numbers; a private key gets the CRT values derived from
// its primes. Null when the numbers do not form a key.
EVP_PKEY* BuildKey(const SBlobNumbers& k, bool privateKey)
{
    const std::unique_ptr<OSSL_PARAM_BLD, SParamBldDeleter> build(OSSL_PARAM_BLD_new());
    const std::unique_ptr<BN_CTX, SBnCtxDeleter> ctx(BN_CTX_new());
    if (build == nullptr || ctx == nullptr)
        return nullptr;
    const auto push = [&](const char* name, const BigNum& value) {
        return OSSL_PARAM_BLD_push_BN(build.get(), name, value.get()) == 1;
    };
    if (!push(OSSL_PKEY_PARAM_RSA_N, k.n) || !push(OSSL_PKEY_PARAM_RSA_E, k.e))
        return nullptr;
    BigNum d(BN_secure_new()), dp(BN_secure_new()), dq(BN_secure_new()), qInv(BN_secure_new());
    BigNum p1(BN_new()), q1(BN_new()), phi(BN_new()), product(BN_new());
    // Deriving the values from the primes means the blob need not carry d or the CRT values. A
    // product p q that differs from n, or an e with no inverse mod (p-1)(q-1), rejects the key.
    // Example: p = 3, q = 11, e = 3 give phi = 20, d = 7, dp = 1, dq = 7, qInv = 2.
    if (privateKey) {
        for (const BigNum* n : {&d, &dp, &dq, &qInv, &p1, &q1, &phi, &product})
            if (*n == nullptr)
                return nullptr;
        // n must be p q; d = e^-1 mod (p-1)(q-1), dp = d mod (p-1), dq = d mod (q-1),
        // qInv = q^-1 mod p.
        if (!BN_mul(product.get(), k.p.get(), k.q.get(), ctx.get()) ||
            BN_cmp(product.get(), k.n.get()) != 0 || !BN_sub(p1.get(), k.p.get(), BN_value_one()) ||
            !BN_sub(q1.get(), k.q.get(), BN_value_one()) ||
            !BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) ||
            BN_mod_inverse(d.get(), k.e.get(), phi.get(), ctx.get()) == nullptr ||
            !BN_mod(dp.get(), d.get(), p1.get(), ctx.get()) ||
            !BN_mod(dq.get(), d.get(), q1.get(), ctx.get()) ||
            BN_mod_inverse(qInv.get(), k.q.get(), k.p.get(), ctx.get()) == nullptr)
            return nullptr;
        // A key that lacks one of them would be built without it.
        if (!push(OSSL_PKEY_PARAM_RSA_D, d) || !push(OSSL_PKEY_PARAM_RSA_FACTOR1, k.p) ||
            !push(OSSL_PKEY_PARAM_RSA_FACTOR2, k.q) || !push(OSSL_PKEY_PARAM_RSA_EXPONENT1, dp) ||
            !push(OSSL_PKEY_PARAM_RSA_EXPONENT2, dq) ||
            !push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qInv))
            return nullptr;
    }
    const std::unique_ptr<OSSL_PARAM, SParamDeleter> params(OSSL_PARAM_BLD_to_param(build.get()));
    const std::unique_ptr<EVP_PKEY_CTX, SPkeyCtxDeleter> fromData(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    // The selection decides what is imported: the whole key pair for a private blob, only n and e
    // for a public one.
    if (params == nullptr || fromData == nullptr || EVP_PKEY_fromdata_init(fromData.get()) <= 0 ||
        EVP_PKEY_fromdata(fromData.get(), &key, privateKey ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) <= 0)
        return nullptr;
    return key;
}

} // namespace

// Defined here, so the header names only the struct type and need not include OpenSSL.
void CVtCrypt::SKeyDeleter::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

CVtCrypt::CVtCrypt() = default;

CVtCrypt::~CVtCrypt() = default;

void CVtCrypt::ImportPrivateKey(CVtArrayUChar blob)
{
    _Import(blob, true, "Vt::CVtCrypt::ImportPrivateKey", "Error while importing private key!");
}

void CVtCrypt::ImportPublicKey(const CVtArrayUChar& blob)
{
    _Import(blob, false, "Vt::CVtCrypt::ImportPublicKey", "Error while importing public key!");
}

void CVtCrypt::_Import(const CVtArrayUChar& blob, bool privateKey, const char* function,
                       const char* message)
{
    // Reset before parsing, so after a failed import any later Decrypt call fails instead of using
    // the old key.
    m_pKey.reset();
    SBlobNumbers numbers;
    EVP_PKEY* key = ParseBlob(blob, privateKey, numbers) ? BuildKey(numbers, privateKey) : nullptr;
    // Clears OpenSSL's per-thread error queue after success or failure, so reasons left by a
    // failed step do not surface in later OpenSSL calls on this thread.
    ERR_clear_error();
    if (key == nullptr)
        VT_THROW(kFile, function, message);
    m_pKey.reset(key);
}

void CVtCrypt::Decrypt(Interop::Runtime30::IMemory* destination,
                       const Interop::Runtime30::IMemoryAccess* source)
{
    constexpr const char* kFunction = "Vt::CVtCrypt::Decrypt";
    try {
        const size_t n = source->Length() * source->GetElementSize();
        // Only whole 128-byte blocks are accepted, and at least the header block; a lone header
        // block gives a capacity of 0.
        if (n == 0 || n % kBlockBytes != 0)
            VT_THROW(kFile, kFunction, "Source data block has invalid size.");
        const size_t blocks = n / kBlockBytes;
        const size_t capacity = (blocks - 1) * kPlainBytes;
        const auto* in = static_cast<const unsigned char*>(source->GetDataPtr());
        // Sized before any block is decrypted, so every block lands inside the buffer; the data
        // pointer is read only after this resize.
        destination->Resize(capacity);
        unsigned char header[kPlainBytes] = {};
        _DecryptBlock(in, header);
        for (size_t i = 1; i < blocks; ++i) {
            auto* out = static_cast<unsigned char*>(destination->GetDataPtr());
            _DecryptBlock(in + i * kBlockBytes, out + (i - 1) * kPlainBytes);
        }
        uint64_t length = 0;
        // The length is read little-endian from the header's first 8 bytes; the rest of the header
        // block is not used.
        for (int i = 7; i >= 0; --i)
            length = length << 8 | header[i];
        // A length beyond the blocks would only add zero bytes: refuse it rather than allocate
        // whatever a damaged header claims.
        if (length > capacity)
            VT_THROW(kFile, kFunction, "Plaintext length exceeds the encrypted data.");
        // With 3 blocks (384 bytes) the capacity is 2 × 112 = 224: a header length of 200 keeps
        // 200 bytes, and one of 230 is refused above.
        destination->Resize(static_cast<size_t>(length));
    } catch (CIException& e) {
        // An exception caught as CIException from the try block is rethrown as the inner exception
        // of the general decrypting error.
        VT_THROW_INNER(kFile, kFunction, "Error while decrypting data!", e);
    }
}

// Decrypts one block into the 112 bytes at plaintext; bytes after a shorter plaintext keep
// their values. A failure throws with an empty message.
void CVtCrypt::_DecryptBlock(const unsigned char* block, unsigned char* plaintext)
{
    // Larger than any plaintext a 128-byte block can give, so EVP_PKEY_decrypt never lacks room.
    // length goes in as the buffer size and comes back as the plaintext size.
    unsigned char buffer[kBlockBytes * 4];
    size_t length = sizeof buffer;
    const std::unique_ptr<EVP_PKEY_CTX, SPkeyCtxDeleter> ctx(
        m_pKey == nullptr ? nullptr : EVP_PKEY_CTX_new_from_pkey(nullptr, m_pKey.get(), nullptr));
    // A missing key leaves ctx null, so Decrypt before any successful import fails here.
    bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx.get()) > 0 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0;
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
    // A bad padding must fail, not yield a made-up plaintext.
    unsigned int implicitRejection = 0;
    // Compiled only where the OpenSSL headers know implicit rejection; the value 0 turns it off
    // for this context.
    const OSSL_PARAM noImplicitRejection[] = {
        OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &implicitRejection),
        OSSL_PARAM_construct_end()};
    ok = ok && EVP_PKEY_CTX_set_params(ctx.get(), noImplicitRejection) > 0;
#endif
    // The input length is fixed at 128 bytes, so a key whose modulus has another size fails here.
    ok = ok && EVP_PKEY_decrypt(ctx.get(), buffer, &length, block, kBlockBytes) > 0 &&
         length <= kPlainBytes;
    ERR_clear_error();
    if (!ok)
        VT_THROW(kFile, "Vt::CVtCrypt::Decrypt", "");
    std::memcpy(plaintext, buffer, length);
}

} // namespace Vt
