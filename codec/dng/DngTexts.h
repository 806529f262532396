/*
 * Message texts for the DNG codec's exceptions, in three groups: writing, reading and lossless
 * JPEG streams.
 */
#pragma once

// The DNG codec's texts.
namespace Vt::Codec::Dng::Text {

constexpr const char* kEncodeFailed = "Error Encoding Image!";
constexpr const char* kDecodeFailed = "Error Decoding Image!";
constexpr const char* kConversionFailed = "Image convertion failed!";
constexpr const char* kUnknownPixelType = "Unknown Pixeltype!";
constexpr const char* kBayerPatternNotSet = "Bayer Pattern is invalid!";
constexpr const char* kColourNotWritten = "Saving RBG Images is not implemented yet!";
// The writer throws this for a colour matrix it is given that is not 3 x 3; a matrix that is not
// given becomes the identity.
constexpr const char* kInvalidMatrix = "Color matrix is not 3 x 3";
// The upper bound is one entry per 16-bit sample value.
constexpr const char* kInvalidTable = "Linearization table must hold 1 to 65536 values";
constexpr const char* kWriteFailed = "Error writing DNG structure";

// The reader's constructor throws this when libtiff's directories do not describe a raw image it
// handles.
constexpr const char* kInvalidStream = "Dng Filestream is invalid!";
constexpr const char* kInvalidBayerPattern = "Invalid Bayer Pattern!";
constexpr const char* kNotBayer = "File does not contain a bayer image!";
constexpr const char* kNoBayerPattern = "No Bayer Pattern found!";
constexpr const char* kPixelTypeNotSupported = "Pixeltype is not supported!";
constexpr const char* kCouldNotRead = "Could not read image!";

constexpr const char* kJpegMalformed = "Lossless JPEG stream is malformed";
constexpr const char* kJpegNotLossless = "JPEG stream is not lossless (SOF3)";
constexpr const char* kJpegUnsupported = "Lossless JPEG layout is not supported";
constexpr const char* kJpegBadTable = "Lossless JPEG Huffman table is invalid";
constexpr const char* kJpegCorrupt = "Lossless JPEG data are corrupt";
constexpr const char* kJpegTruncated = "Lossless JPEG data end early";
constexpr const char* kJpegTooSmall = "Lossless JPEG stream holds fewer samples than its tile";

} // namespace Vt::Codec::Dng::Text
