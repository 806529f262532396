/*
 * Tests CBase64 through helpers that copy a byte string into a CVtArrayUChar, run one Encode or
 * Decode on a fresh codec and turn the output back into a string. The cases fix padded encoding,
 * decoding that keeps what was complete before the first character outside the alphabet, round
 * trips over every byte value, and the error a released codec gives.
 */
#include "CBase64.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "Vt/CVtArrayUChar.h"
#include "Vt/CVtString.h"
#include "Vt/Testing/ExceptionText.h"

namespace Vt::Codec {
namespace {

// Bytes as a byte array.
CVtArrayUChar Bytes(std::string_view bytes)
{
    CVtArrayUChar array;
    array.New(bytes.size());
    // std::copy runs only for non-empty input, so the data pointer of a zero-length array is not
    // written through.
    if (!bytes.empty())
        std::copy(bytes.begin(), bytes.end(), static_cast<char*>(array.GetDataPtr()));
    return array;
}

std::string Text(const CVtArrayUChar& array)
{
    // An empty output gives an empty string without its data pointer being read.
    if (array.Length() == 0)
        return {};
    return std::string(static_cast<const char*>(array.GetDataPtr()), array.Length());
}

std::string Encode(std::string_view bytes)
{
    CBase64 codec;
    CVtArrayUChar output;
    const CVtArrayUChar input = Bytes(bytes);
    codec.Encode(&output, &input);
    return Text(output);
}

std::string Decode(std::string_view text)
{
    CBase64 codec;
    CVtArrayUChar output;
    const CVtArrayUChar input = Bytes(text);
    codec.Decode(&output, &input);
    return Text(output);
}

TEST(CBase64, EncodesRfc4648Vectors)
{
    // The last input holds a zero byte, so its view is built with an explicit length of 4 instead
    // of ending at that byte.
    const std::pair<std::string_view, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\xFF\xFE\x00\x80", 4), "//4AgA=="},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(Encode(bytes), text) << text;
}

TEST(CBase64, DecodesLenientlyUpToTheFirstCharacterOutsideTheAlphabet)
{
    // Decoding stops at a line feed, zero byte, '-', space, non-ASCII byte or '=' and keeps only
    // whole bytes: "YW-j" keeps "YW", 12 bits, one byte "a"; a lone "Y" is 6 bits, no byte.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YWI", "ab"},
        {"YQ", "a"},
        {"Y", ""},
        {"YWJj\nZA==", "abc"},
        {std::string_view("YWJj\0ZA==", 9), "abc"},
        {"YW-j", "a"},
        {"YWJj ZA", "abc"},
        {"YW\xC3\xA9j", "a"},
        {"Zm9vYmFy", "foobar"},
        {"Zm9v=YmFy", "foo"},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(Decode(text), bytes) << text;
}

TEST(CBase64, RoundTripsEveryByteValueAndLength)
{
    std::string bytes;
    // Byte i % 256 over 300 bytes, so the 256 and 283 byte prefixes hold every byte value.
    for (int i = 0; i < 300; ++i)
        bytes += static_cast<char>(i % 256);
    // The lengths cover every remainder modulo 3: 155 leaves 2, 256 and 283 leave 1.
    for (size_t length : {0u, 1u, 2u, 3u, 155u, 256u, 283u}) {
        const std::string part = bytes.substr(0, length);
        const std::string text = Encode(part);
        // Four characters per started group of three bytes, e.g. 155 bytes give 157 / 3 * 4 = 52 *
        // 4 = 208.
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(Decode(text), part) << length;
    }
    // The same sizes with constant content: 155 bytes give 208 characters, 283 give 95 * 4 = 380.
    EXPECT_EQ(Encode(std::string(155, 'k')).size(), 208u);
    EXPECT_EQ(Encode(std::string(283, 'k')).size(), 380u);
}

TEST(CBase64, NameAndRelease)
{
    CBase64 codec;
    EXPECT_STREQ(codec.GetName(), "Base64");
    codec.Release();
    CVtArrayUChar output;
    const CVtString input("YQ==");
    // After Release, Decode throws a chain of exactly one message.
    const auto thrown = Testing::ThrownMessages([&] { codec.Decode(&output, &input); });
    EXPECT_EQ(thrown, (std::vector<std::string>{"Nullptr --> Object not initialized"}));
}

} // namespace
} // namespace Vt::Codec
