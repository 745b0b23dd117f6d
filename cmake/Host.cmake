# Rules for the simulator, the tool and the tests: modern C++ on the host.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

set(KP_HOST_FLAGS -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
# GCC 12 at -O3 reports string concatenations inside libstdc++ as
# overlapping copies (-Wrestrict, a known false positive of that release);
# the optimised builds would otherwise fail on correct code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KP_HOST_FLAGS -Wno-restrict)
endif()
# On a 32-bit host the firmware's 64-bit integer types carry an 8-byte
# alignment (the target's structure layout); GCC drops such an attribute
# when the type is a template argument (Load<UINT64>, std::vector<UINT64>),
# which changes nothing there: the size is 8 and arrays of it stay packed.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KP_HOST_FLAGS -Wno-ignored-attributes)
endif()
if(KP_SANITIZE)
  set(KP_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${KP_SAN_FLAGS})
  # The simulator, the tool and the tests keep line tables only, which is
  # what the sanitizers' reports print; the tree is then about a third of its
  # size. The images keep their full debug information (the gdb walkthrough
  # reads their arguments and locals).
  add_compile_options(-g1)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KP_COVERAGE)
  # Test programs link firmware libraries, whose objects count their lines.
  add_link_options(--coverage)
endif()
if(KP_FUZZ)
  # Coverage for libFuzzer in everything the harnesses link; the harnesses
  # add the fuzzer's own main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The release build (-O3) compiles without precompiled headers: GCC 12 then
# reports an overlong copy inside libstdc++ that it does not see otherwise
# (-Wstringop-overflow, a false positive of that release at -O3).
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
endif()
# What the test programs and the benchmarks (Tests/, Benchmarks/) precompile:
# GoogleTest, GoogleMock, the JSON library and the standard containers.
set(KP_TEST_PRECOMPILED
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <string> <vector> <map> <optional> <functional>
  <memory> <algorithm> <filesystem> <fstream> <sstream> <cstdint> <cstring> <cstdio> <cstdlib>)
# The sanitizer builds check the simulator and the firmware as they are
# optimised (-O2); the test programs' own code, mostly assertions and
# fixtures, is compiled at -O1, which the sanitizers check as well and which
# compiles in about two thirds of the time.
set(KP_TEST_OPT_FLAGS $<$<BOOL:${KP_SANITIZE}>:$<$<CONFIG:RelWithDebInfo>:-O1>>)

function(kp_host_target name)
  target_compile_options(${name} PRIVATE ${KP_HOST_FLAGS})
endfunction()

# The simulator runs every device-register access of every boot; in the debug
# build it is still optimized for debugging (-Og), so polling loops of
# millions of accesses stay quick.
set(KP_SIM_DEBUG_FLAGS $<$<CONFIG:Debug>:-Og>)
