// The script math library: numeric functions with angles in degrees, random
// numbers, the power operator on numbers and a global holding pi. Also the
// argument reading that the script libraries share.
#pragma once

#include <cstdint>

namespace vm {

// Texts and numbers of the game image.
inline constexpr uint32_t kRadiansPerDegree = 0x00378800;  // double
inline constexpr uint32_t kDegreesPerRadian = 0x00378808;  // double
inline constexpr uint32_t kMsgIntervalEmpty = 0x00378810;
inline constexpr uint32_t kMsgWrongArgCount = 0x00378824;
inline constexpr uint32_t kRandomScale = 0x0033AC50;       // double
inline constexpr uint32_t kPi = 0x00356C10;                // double
inline constexpr uint32_t kTextPiName = 0x00378840;
inline constexpr uint32_t kTextPowEvent = 0x00378094;
inline constexpr uint32_t kMathLibTable = 0x003786B8;
inline constexpr int32_t kMathLibCount = 23;
inline constexpr uint32_t kMathPow = 0x00240360;           // the power function

// Argument reading of the libraries' native functions.
// The number of arguments: (top - native base) / 16.
int32_t lib_arg_count(uint32_t L);
// Argument n as a number (numeric strings accepted); the argument error
// otherwise.
double lib_check_number(uint32_t L, int32_t n);
// Argument n truncated toward zero to 32 bits.
int32_t lib_check_int(uint32_t L, int32_t n);
// Argument n, or the image's double at `def` when argument n is absent,
// truncated.
int32_t lib_opt_int(uint32_t L, int32_t n, uint32_t def);
void lib_push_number(uint32_t L, double d);

}  // namespace vm

void vm_math_abs();
void vm_math_sin();
void vm_math_cos();
void vm_math_tan();
void vm_math_asin();
void vm_math_acos();
void vm_math_atan();
void vm_math_atan2();
void vm_math_ceil();
void vm_math_floor();
void vm_math_mod();
void vm_math_sqrt();
void vm_math_pow();
void vm_math_log();
void vm_math_log10();
void vm_math_exp();
void vm_math_deg();
void vm_math_rad();
void vm_math_frexp();
void vm_math_ldexp();
void vm_math_min();
void vm_math_max();
void vm_math_random();
void vm_math_randomseed();
void vm_open_mathlib();  // cdecl (state)
