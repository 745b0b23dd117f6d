# Every header of Include/ compiled for the target in one file, so that the
# layout assertions in them (the interfaces of this firmware in Platform/,
# the UEFI and PI structures) hold for IA32 even where no image of this build
# includes the header yet. The 32-bit host build compiles it as well: its
# firmware must lay the interfaces out as the target does.
# InterfaceLayouts.cpp adds the IA32 layouts of the UEFI tables that the
# headers do not assert themselves.
file(GLOB_RECURSE KP_ALL_HEADERS RELATIVE ${KP_FIRMWARE_INCLUDE} CONFIGURE_DEPENDS ${KP_FIRMWARE_INCLUDE}/*.h)
list(SORT KP_ALL_HEADERS)
set(all_headers "")
foreach(header ${KP_ALL_HEADERS})
  string(APPEND all_headers "#include <${header}>\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/AllHeaders.cpp CONTENT "${all_headers}")
add_library(KpInterfaceLayouts OBJECT ${CMAKE_CURRENT_LIST_DIR}/InterfaceLayouts.cpp ${CMAKE_CURRENT_BINARY_DIR}/AllHeaders.cpp)
target_compile_options(KpInterfaceLayouts PRIVATE ${KP_FW_FLAGS})
target_include_directories(KpInterfaceLayouts PRIVATE ${KP_FIRMWARE_INCLUDE})
