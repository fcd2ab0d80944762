// Compiler warnings turned off for a stretch of code where that compiler is known to be wrong.
#pragma once

// GCC 12 cannot tell that libstdc++ copies a moved std::string into the 16-byte local buffer only
// when it fits, and reports the move of a long concatenated string as an access past that buffer
// (-Warray-bounds, or -Wstringop-overflow once that one is off): GCC PR 109299, fixed in the library
// of later releases. Placed around the few functions GCC 12 names, and nothing else.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define QV_GCC12_STRING_MOVE_BEGIN                                                                   \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")             \
        _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")
#define QV_GCC12_STRING_MOVE_END _Pragma("GCC diagnostic pop")
#else
#define QV_GCC12_STRING_MOVE_BEGIN
#define QV_GCC12_STRING_MOVE_END
#endif
