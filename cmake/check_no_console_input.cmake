# Fails when LIBRARY's code reads the console: a use of std::cin (nm type U,
# demangled). The store reads nothing from the console; only the menu does.
# Run as: cmake -DNM=<nm> -DLIBRARY=<archive> -P check_no_console_input.cmake
foreach(variable NM LIBRARY)
  if(NOT ${variable})
    message(FATAL_ERROR "check_no_console_input.cmake: set ${variable}")
  endif()
endforeach()
execute_process(COMMAND ${NM} -C --undefined-only ${LIBRARY} OUTPUT_VARIABLE listing
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
if(listing MATCHES "U std::cin\n")
  get_filename_component(library_name ${LIBRARY} NAME)
  message(FATAL_ERROR "${library_name} reads the console (std::cin)")
endif()
