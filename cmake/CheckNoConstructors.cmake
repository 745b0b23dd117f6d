# cmake -DOBJDUMP=<llvm-objdump> -DFILES=<objects or archives> -P CheckNoConstructors.cmake
# Fails when any object holds a global constructor or destructor section
# (.CRT$XC*, .CRT$XT*): nothing on the target would run them.
foreach(file ${FILES})
  execute_process(COMMAND ${OBJDUMP} --section-headers ${file}
    OUTPUT_VARIABLE headers RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file}: ${OBJDUMP} failed: ${err}")
  endif()
  if(headers MATCHES "\\.CRT\\$X[CT][A-Z]*")
    message(FATAL_ERROR "${file}: global constructors or destructors (${CMAKE_MATCH_0}); "
                        "the target never runs them. Initialise the global constantly or in code.")
  endif()
endforeach()
