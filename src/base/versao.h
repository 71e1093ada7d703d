#pragma once
// The program's version text, set once in the build.
#ifndef QUORVEX_VERSAO
#define QUORVEX_VERSAO "2.5.4"
#endif
namespace base {
inline constexpr const char* kVersion = QUORVEX_VERSAO;
}
