#pragma once
// The generated romanisation table: one entry per ideograph from U+4E00 to U+9FA5.

namespace vexo {

constexpr char16_t kPinyinTableFirst = 0x4E00;
constexpr char16_t kPinyinTableLast = 0x9FA5;
constexpr int kPinyinTableSize = kPinyinTableLast - kPinyinTableFirst + 1;  // 20902

extern const char* const kPinyinTable[kPinyinTableSize];

}  // namespace vexo
