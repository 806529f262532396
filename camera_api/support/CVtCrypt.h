#pragma once

#include <memory>

#include "Vt/CVtArrayUChar.h"
#include "Vt/Interop/Runtime30/IMemory.h"

struct evp_pkey_st;

namespace Vt {

// RSA decryption of data encrypted in 128-byte blocks (1024-bit key, PKCS #1 v1.5 padding),
// each block holding at most 112 plaintext bytes. The first block is a header whose first 8
// bytes give the plaintext length (u64, little-endian); the other blocks hold the plaintext.
// Keys come as blobs: a 24-byte header (magic "RSA1" or "RSA2", bit length, then the byte
// lengths of exponent, modulus, prime 1 and prime 2, u32 little-endian each) followed by those
// numbers, big-endian. Failures are thrown as CVtException chains.
class CVtCrypt
{
public:
    CVtCrypt();
    virtual ~CVtCrypt();
    CVtCrypt(const CVtCrypt&) = delete;
    CVtCrypt& operator=(const CVtCrypt&) = delete;

    // Replaces the key with the key pair of a private-key blob ("RSA2").
    void ImportPrivateKey(CVtArrayUChar blob);
    // Replaces the key with the public key of a public-key blob ("RSA1").
    void ImportPublicKey(const CVtArrayUChar& blob);
    // Decrypts the blocks of source into destination. The plaintext length in the header may not
    // exceed what the blocks hold.
    void Decrypt(Interop::Runtime30::IMemory* destination,
                 const Interop::Runtime30::IMemoryAccess* source);

private:
    struct SKeyDeleter
    {
        void operator()(evp_pkey_st* key) const;
    };

    void _Import(const CVtArrayUChar& blob, bool privateKey, const char* function,
                 const char* message);
    void _DecryptBlock(const unsigned char* block, unsigned char* plaintext);

    std::unique_ptr<evp_pkey_st, SKeyDeleter> m_pKey;
};

} // namespace Vt
