/*
 * Writes, through a pointer, the element each integer channel type stores for a normalised double,
 * using that type's SChannel rules: scale, clamp, then truncate toward zero.
 */
#include "ConversionRules.h"

#include "Vt/PixelConversion.h"

namespace Vt {

using namespace Conversion;

void StoreNormalizedByte(int8_t* destination, double n)
{
    *destination = SChannel<ByteT>::Store(n);
}

void StoreNormalizedUByte(uint8_t* destination, double n)
{
    *destination = SChannel<UByteT>::Store(n);
}

void StoreNormalizedShort(int16_t* destination, double n)
{
    *destination = SChannel<ShortT>::Store(n);
}

void StoreNormalizedUShort(uint16_t* destination, double n)
{
    *destination = SChannel<UShortT>::Store(n);
}

// A NaN stores the minimum int32 here, whereas the 8- and 16-bit signed versions store 0.
void StoreNormalizedInt(int32_t* destination, double n)
{
    *destination = SChannel<IntT>::Store(n);
}

void StoreNormalizedUInt(uint32_t* destination, double n)
{
    *destination = SChannel<UIntT>::Store(n);
}

} // namespace Vt
