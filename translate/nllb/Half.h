/*
 * Widens the two 16-bit float formats to float32 by rebuilding the bit pattern.
 */
#pragma once
// Scalar conversions of 16-bit floats (IEEE half and bfloat16) to float32.

#include <cstdint>
#include <cstring>

namespace lumenote::nllb {

inline float HalfToFloat(uint16_t h) {
  const uint32_t sign = uint32_t{h & 0x8000u} << 16;
  uint32_t exponent = (h >> 10) & 0x1f;
  uint32_t mantissa = h & 0x3ffu;
  uint32_t bits;
  if (exponent == 0x1f) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // Normal values rebias the exponent from 15 to 127, so 1.0 (exponent 15) gets 127.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {  // subnormal: normalise
    // The mantissa shifts until its implicit bit is set, lowering the exponent from 113 once per
    // shift: 0x200 gives 112, that is 2^-15.
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline float BFloat16ToFloat(uint16_t b) {
  const uint32_t bits = uint32_t{b} << 16;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace lumenote::nllb
