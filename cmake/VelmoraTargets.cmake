# Common settings of every target of the project, the third-party headers, GoogleTest
# and the test helper.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_library(velmora_options INTERFACE)
target_compile_options(velmora_options INTERFACE -Wall -Wextra)
# g++ 12 reports std::string concatenation inside libstdc++ as overlapping memcpy at -O3
# (a false positive of its -Wrestrict, fixed in later releases).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(velmora_options INTERFACE -Wno-restrict)
endif()
if(VELMORA_WERROR)
    target_compile_options(velmora_options INTERFACE -Werror)
endif()
target_include_directories(velmora_options INTERFACE ${PROJECT_SOURCE_DIR})
if(WIN32)
    target_compile_definitions(velmora_options INTERFACE
        _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX __USE_MINGW_ANSI_STDIO=1)
endif()
if(VELMORA_SANITIZE)
    target_compile_options(velmora_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
endif()
# Coverage for libFuzzer plus both sanitizers on every library; only the fuzz programs link
# libFuzzer itself. Annotated vectors let AddressSanitizer see reads between size and capacity.
if(VELMORA_FUZZ)
    target_compile_options(velmora_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
    target_compile_definitions(velmora_options INTERFACE _GLIBCXX_SANITIZE_VECTOR=1)
    target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
endif()

# Header-only libraries from Debian's packages. The cross build must not see /usr/include as a
# whole (glibc headers), so each library's own folder is copied into the build tree.
set(VELMORA_THIRD_PARTY ${CMAKE_BINARY_DIR}/third_party/include)
file(COPY /usr/include/nlohmann DESTINATION ${VELMORA_THIRD_PARTY})
file(COPY /usr/include/stb/stb_image.h DESTINATION ${VELMORA_THIRD_PARTY}/stb)
add_library(velmora_third_party INTERFACE)
target_include_directories(velmora_third_party SYSTEM INTERFACE ${VELMORA_THIRD_PARTY})

if(WIN32)
    set(VELMORA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
        @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

if(BUILD_TESTING)
    if(WIN32)
        # GoogleTest from the sources Debian ships, built with the cross compiler.
        set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
        # It defines the GTest:: targets itself.
        add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    else()
        find_package(GTest REQUIRED)
    endif()
endif()

# velmora_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [TIMEOUT <s>] [LABELS <l...>])
# One CTest test per program; under Wine every start costs seconds, so cases are not split.
function(velmora_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBRARIES;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main velmora_options)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
    if(WIN32)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wineprefix)
    endif()
endfunction()
