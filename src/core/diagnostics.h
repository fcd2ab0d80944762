// Compiler warnings turned off for a stretch of code where that compiler is known to be wrong.
#pragma once

// GCC 12 cannot tell that libstdc++ copies a moved std::string through the 16-byte local buffer only
// when it fits, and reports the move of a long concatenated string as an access past that buffer:
// GCC PR 109299, fixed in the library of later releases. The one false report comes from three
// checks (-Warray-bounds, and -Wstringop-overflow or -Wstringop-overread where that one is off), so
// all three are off, and only around the few functions GCC 12 names.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define QV_GCC12_STRING_MOVE_BEGIN                                                                   \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")             \
        _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")                                    \
            _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")
#define QV_GCC12_STRING_MOVE_END _Pragma("GCC diagnostic pop")
#else
#define QV_GCC12_STRING_MOVE_BEGIN
#define QV_GCC12_STRING_MOVE_END
#endif
