// A firmware file as the Q40's update reads it. The input is a key file (two Base64 lines)
// followed by the file's content. When both lines decode, the content is decrypted with their
// key pair, as for an encrypted file; otherwise the content is the image itself. Inputs stay
// short, so content smaller than the smallest image stands for its information block followed by
// the start of its last page, placed into an image of the smallest size.
// Refused input is fine; an image without defect that gives no region or no valid version aborts
// the process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "CKelvaneFirmwareImage.h"
#include "CVtCrypt.h"
#include "FirmwareKeys.h"
#include "Vt/CVtArrayUChar.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kLastPage = 256;

// The image bytes of content: its plaintext under the key file's key pair, or content itself
// when the key file's lines do not decode. None when the decryption fails.
std::optional<Bytes> ImageBytes(const std::string& keyFile, const Bytes& content)
{
    Vt::CVtArrayUChar publicKey, privateKey, source, plaintext;
    std::istringstream text(keyFile);
    if (!Vt::Kelvane::ReadFirmwareKeys(text, &publicKey, &privateKey))
        return content;
    try {
        Vt::CVtCrypt crypt;
        crypt.ImportPublicKey(publicKey);
        crypt.ImportPrivateKey(std::move(privateKey));
        source.New(content.size());
        if (!content.empty())
            std::memcpy(source.GetDataPtr(), content.data(), content.size());
        crypt.Decrypt(&plaintext, &source);
    } catch (const Vt::CIException&) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const uint8_t*>(plaintext.GetDataPtr());
    return plaintext.Length() == 0 ? Bytes{} : Bytes(bytes, bytes + plaintext.Length());
}

void CheckImage(const Bytes& content)
{
    using Image = Vt::Kelvane::CKelvaneFirmwareImage;
    std::span<const uint8_t> bytes = content;
    if (bytes.size() < Image::kMinimumSize) {
        // One buffer for every run: fresh pages of this size are slow under the sanitizers.
        static Bytes small(Image::kMinimumSize, 0xFF);
        const size_t info = std::min<size_t>(content.size(), Image::kInfoBytes);
        const size_t page = std::min(content.size() - info, kLastPage);
        auto at = std::copy_n(content.begin(), info, small.begin() + Image::kInfoOffset);
        std::fill_n(at, Image::kInfoBytes - info, 0xFF);
        at = std::copy_n(content.begin() + static_cast<ptrdiff_t>(info), page,
                         small.end() - kLastPage);
        std::fill(at, small.end(), 0xFF);
        bytes = small;
    }
    const Image image(bytes);
    if (image.Defect() != nullptr)
        return;
    Bytes region;
    Vt::Kelvane::SFirmwareVersion version;
    if (!image.GetImage(&region, &version) || version.Value() == 0) {
        std::fprintf(stderr, "An image without defect gives no region or no valid version\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* end = data + size;
    const uint8_t* keyEnd = std::find(data, end, '\n');
    if (keyEnd != end)
        keyEnd = std::find(keyEnd + 1, end, '\n');
    if (keyEnd != end)
        ++keyEnd;
    if (const std::optional<Bytes> bytes =
            ImageBytes(std::string(data, keyEnd), Bytes(keyEnd, end)))
        CheckImage(*bytes);
    return 0;
}
