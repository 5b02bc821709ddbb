# One place for the language level, warnings and Qt's strictness switches; every target links it.
add_library(orlinth_policy INTERFACE)
target_compile_features(orlinth_policy INTERFACE cxx_std_20)
target_compile_definitions(orlinth_policy INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CONTEXTLESS_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_NO_KEYWORDS
    $<$<PLATFORM_ID:Windows>:NOMINMAX UNICODE _UNICODE WIN32_LEAN_AND_MEAN>)
if(MSVC)
    target_compile_options(orlinth_policy INTERFACE /W4 /utf-8 /permissive-)
else()
    target_compile_options(orlinth_policy INTERFACE -Wall -Wextra -Wpedantic)
endif()
