/*
 * Macros that delete a class's assignment, or its copying and assignment together.
 */
#pragma once

#define RTC_DISALLOW_ASSIGN(TypeName) void operator=(const TypeName&) = delete

#define RTC_DISALLOW_COPY_AND_ASSIGN(TypeName) \
  TypeName(const TypeName&) = delete;          \
  RTC_DISALLOW_ASSIGN(TypeName)
