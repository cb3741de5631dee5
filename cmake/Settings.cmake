# One target carries the compile settings that every target of the project shares.
add_library(trimora_settings INTERFACE)
target_compile_features(trimora_settings INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_definitions(trimora_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_USE_QSTRINGBUILDER
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_KEYWORDS
)
if(MSVC)
    target_compile_options(trimora_settings INTERFACE /W4 /utf-8)
    if(TRIMORA_WERROR)
        target_compile_options(trimora_settings INTERFACE /WX)
    endif()
else()
    target_compile_options(trimora_settings INTERFACE -Wall -Wextra -pedantic)
    if(TRIMORA_WERROR)
        target_compile_options(trimora_settings INTERFACE -Werror)
    endif()
endif()

if(TRIMORA_SANITIZE STREQUAL "address")
    target_compile_options(trimora_settings INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(trimora_settings INTERFACE -fsanitize=address,undefined)
elseif(TRIMORA_SANITIZE STREQUAL "thread")
    target_compile_options(trimora_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(trimora_settings INTERFACE -fsanitize=thread)
elseif(NOT TRIMORA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TRIMORA_SANITIZE must be empty, 'address' or 'thread'")
endif()
