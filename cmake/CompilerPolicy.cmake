# One place for the language level, warnings and Qt's strictness switches; every target links it.
# ORLINTH_WERROR turns warnings into errors: scripts/test.sh (and so CI) sets it, while a plain build
# (scripts/run.sh) leaves it off, so a newer compiler's new warning never stops a user's build.
option(ORLINTH_WERROR "Treat compiler warnings as errors" OFF)
set(CMAKE_CXX_EXTENSIONS OFF)

add_library(orlinth_policy INTERFACE)
target_compile_features(orlinth_policy INTERFACE cxx_std_20)
# Deprecated Qt is switched off up to the oldest Qt the program builds with (Debian's 6.4). Qt 6.4 reads
# the older name of the switch, later versions the newer one; each ignores the other.
target_compile_definitions(orlinth_policy INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_CONTEXTLESS_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_NO_KEYWORDS
    QT_STRICT_ITERATORS
    QT_DISABLE_DEPRECATED_BEFORE=0x060400
    QT_DISABLE_DEPRECATED_UP_TO=0x060400
    $<$<PLATFORM_ID:Windows>:NOMINMAX UNICODE _UNICODE WIN32_LEAN_AND_MEAN>)
if(MSVC)
    target_compile_options(orlinth_policy INTERFACE /W4 /utf-8 /permissive- $<$<BOOL:${ORLINTH_WERROR}>:/WX>)
else()
    target_compile_options(orlinth_policy INTERFACE -Wall -Wextra -Wpedantic -Wold-style-cast
        -Woverloaded-virtual -Wnon-virtual-dtor -Wcast-qual -Wshadow $<$<BOOL:${ORLINTH_WERROR}>:-Werror>)
endif()
