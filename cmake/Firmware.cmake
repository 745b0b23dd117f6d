# Rules for firmware code: C++17, freestanding, no exceptions, no RTTI, no
# hosted headers or libraries. On the host every image is a shared object that
# the simulator's loader opens privately; on the target it is compiled for
# i686 UEFI.

set(KP_FIRMWARE_INCLUDE ${CMAKE_SOURCE_DIR}/Include)

set(KP_FW_FLAGS
  -std=c++17 -ffreestanding -fno-exceptions -fno-rtti -nostdinc
  -fno-builtin -fno-stack-protector -fno-threadsafe-statics
  -Wall -Wextra -Werror -Wno-unused-parameter)

if(KP_TARGET)
  list(APPEND KP_FW_FLAGS --target=i686-unknown-windows -mno-sse -mno-mmx -mno-stack-arg-probe -O2)
else()
  # No sibling calls: a service called last in a function must still see the
  # image as its caller (services name their caller by the return address).
  list(APPEND KP_FW_FLAGS -nostdinc++ -fPIC -fvisibility=hidden -funwind-tables -fno-optimize-sibling-calls)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Keep the compiler from turning our own copy loops back into memcpy calls.
    list(APPEND KP_FW_FLAGS -fno-tree-loop-distribute-patterns)
  endif()
  if(KP_SANITIZE)
    list(APPEND KP_FW_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    # The sanitizer build keeps line tables only, but the images (a few
    # megabytes in all) keep their full debug information: gdb names their
    # variables and arguments there too (docs/debugging.md).
    list(APPEND KP_FW_FLAGS -g2)
  endif()
  if(KP_COVERAGE)
    # gcov counters in every firmware object; an image writes them (merged
    # into the .gcda files of the build tree) when the loader closes it.
    list(APPEND KP_FW_FLAGS --coverage -fprofile-update=atomic)
  endif()
endif()

if(KP_TARGET)
  find_program(KP_LLVM_OBJDUMP NAMES llvm-objdump llvm-objdump-14 REQUIRED)
  # clang for a Windows target counts as simulating MSVC, and CMake then
  # asks for no dependency file: without one a changed header would rebuild
  # nothing. The compiler's driver is the GNU one, so ask for GNU depfiles.
  set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
  set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
  set(CMAKE_C_DEPFILE_FORMAT gcc)
  set(CMAKE_CXX_DEPFILE_FORMAT gcc)
endif()

# On the target nothing runs global constructors (the entry glue calls only
# the library constructor list), so an object with a constructor section
# would silently start with unconstructed globals: the build refuses it.
function(kp_target_check_objects name files)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${KP_LLVM_OBJDUMP} "-DFILES=${files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckNoConstructors.cmake
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

# kp_firmware_library(<name> SOURCES <files...> [LIBS <libs...>]
#                     [CONSTRUCTOR <functions...>] [DESTRUCTOR <functions...>]
#                     [CONSUMES <protocols or PPIs...>])
# A library's constructors run, in the order given, in every image that links
# it (directly or through another library), before the image's entry point;
# its destructors run when a DXE entry point fails. What a constructor
# locates is what the library CONSUMES, and joins the manifest of the image.
function(kp_firmware_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;CONSTRUCTOR;DESTRUCTOR;CONSUMES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KP_FW_FLAGS})
  target_include_directories(${name} PUBLIC ${KP_FIRMWARE_INCLUDE})
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    KP_FIRMWARE_LIBRARY ON
    KP_CONSTRUCTORS "${ARG_CONSTRUCTOR}"
    KP_DESTRUCTORS "${ARG_DESTRUCTOR}"
    KP_CONSUMES "${ARG_CONSUMES}")
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
  if(KP_TARGET)
    kp_target_check_objects(${name} "$<TARGET_FILE:${name}>")
  endif()
endfunction()

# PE32 subsystem of each image kind on the target. A PEI module is linked as
# a boot-services driver image; what makes it a kind of its own is its entry
# glue and the PEI forms of the libraries it lists.
set(KP_TARGET_SUBSYSTEM_PEIM               efi_boot_service_driver)
set(KP_TARGET_SUBSYSTEM_DXE_DRIVER         efi_boot_service_driver)
set(KP_TARGET_SUBSYSTEM_UEFI_DRIVER        efi_boot_service_driver)
set(KP_TARGET_SUBSYSTEM_DXE_RUNTIME_DRIVER efi_runtime_driver)
set(KP_TARGET_SUBSYSTEM_UEFI_APPLICATION   efi_application)

if(KP_TARGET)
  # An image is linked by lld-link alone: the objects and the archives of its
  # libraries, no default library. lld-link searches every archive as often
  # as needed, so the order of the libraries does not matter.
  set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> <LINK_FLAGS> /out:<TARGET> <OBJECTS> <LINK_LIBRARIES>")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ImageDeclaration.cmake)

# kp_firmware_image(<name> KIND <PEIM|DXE_DRIVER|DXE_RUNTIME_DRIVER|UEFI_DRIVER|UEFI_APPLICATION>
#                   ENTRY <function> SOURCES <files...> LIBS <libs...>
#                   [PCDS <token names...>] [CONSUMES <protocols or PPIs...>] [PRODUCES <protocols or PPIs...>])
# The declaration is all there is to an image: the build generates its entry
# glue (the libraries' constructors in dependency order, ENTRY, the
# destructors) and writes its manifest, NAME.json, beside the image. PCDS,
# CONSUMES and PRODUCES name what the image's own sources use, locate and
# install; CONSUMES of its libraries join them. PCDS takes the names of
# Include/Platform/PlatformPcds.h (FIRST..LAST for a range of them); the
# manifest gives their numbers.
function(kp_firmware_image name)
  cmake_parse_arguments(ARG "" "KIND;ENTRY" "SOURCES;LIBS;PCDS;CONSUMES;PRODUCES" ${ARGN})
  if(NOT DEFINED KP_TARGET_SUBSYSTEM_${ARG_KIND})
    message(FATAL_ERROR "${name}: unknown image kind '${ARG_KIND}'")
  endif()
  if(NOT ARG_ENTRY)
    message(FATAL_ERROR "${name}: no ENTRY function")
  endif()
  if(ARG_KIND STREQUAL "PEIM")
    set(libs KpPeimEntryPoint)
  else()
    set(libs KpDxeEntryPoint)
  endif()
  # Every image carries the Io port the loader fills in, and the compiler's
  # memory routines.
  list(APPEND libs ${ARG_LIBS} KpIoLib KpImageRuntime)
  kp_image_declaration(${name} ${ARG_KIND} ${ARG_ENTRY} "${libs}" "${ARG_PCDS}" "${ARG_CONSUMES}" "${ARG_PRODUCES}"
                       glue)
  list(APPEND ARG_SOURCES ${glue})
  if(KP_TARGET)
    # A PE32 image for the IA32 UEFI dispatcher. Never /fixed: the loader
    # relocates every image and needs the base relocations. The map beside
    # the image turns an address that the platform reports into a function.
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KP_FW_FLAGS})
    target_include_directories(${name} PRIVATE ${KP_FIRMWARE_INCLUDE})
    target_link_libraries(${name} PRIVATE ${libs})
    target_link_options(${name} PRIVATE
      /nodefaultlib /dynamicbase /machine:x86 /subsystem:${KP_TARGET_SUBSYSTEM_${ARG_KIND}}
      /entry:_ModuleEntryPoint /debug:none /Brepro /map:${KP_IMAGE_DIR}/${name}.map)
    set_target_properties(${name} PROPERTIES
      SUFFIX ".efi"
      RUNTIME_OUTPUT_DIRECTORY ${KP_IMAGE_DIR})
    kp_target_check_objects(${name} "$<TARGET_OBJECTS:${name}>")
    set_property(GLOBAL APPEND PROPERTY KP_IMAGES ${name})
    set_property(TARGET ${name} PROPERTY KP_IMAGE_KIND ${ARG_KIND})
    return()
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KP_FW_FLAGS})
  target_include_directories(${name} PRIVATE ${KP_FIRMWARE_INCLUDE})
  # Libraries are linked whole-archive-free but in a group, so that their
  # mutual references resolve in any order.
  target_link_libraries(${name} PRIVATE -Wl,--start-group ${libs} -Wl,--end-group)
  target_link_options(${name} PRIVATE -nostdlib -Wl,-z,now -Wl,--undefined=gIoHostPort -Wl,--undefined=_ModuleEntryPoint
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/image.map)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # A 32-bit host: 64-bit division and remainder are calls into the
    # compiler's own helper library (freestanding, no C library behind it),
    # as they are calls into the image's own helpers on the target.
    target_link_libraries(${name} PRIVATE gcc)
  endif()
  if(KP_SANITIZE)
    target_link_options(${name} PRIVATE -fsanitize=address,undefined)
  elseif(KP_COVERAGE)
    # The gcov runtime writes its files through the C library of the process
    # that loads the image.
    target_link_options(${name} PRIVATE --coverage -lgcov)
  else()
    # An image must be self-contained: nothing of the simulator or libc.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${KP_IMAGE_DIR}
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/image.map)
  set_property(GLOBAL APPEND PROPERTY KP_IMAGES ${name})
  set_property(TARGET ${name} PROPERTY KP_IMAGE_KIND ${ARG_KIND})
endfunction()
