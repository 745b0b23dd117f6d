# IA32 UEFI target: LLVM's clang for i686 in the Windows object format, with
# nothing of a host toolchain.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-unknown-windows)
set(CMAKE_CXX_COMPILER_TARGET i686-unknown-windows)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
