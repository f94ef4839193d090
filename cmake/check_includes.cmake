# Who may include what, over the layers of ROOT (the src folder):
#   base         "base/..." only;
#   store        "store/...", "base/..." and its own headers beside its sources,
#                by their bare names;
#   menu         "store/...", "base/..." and its own headers, by their bare names;
#   pharmacy-db  the same, with its own headers.
# The two programs never include each other, and nothing reaches a layer's
# files by a relative path. Fails, naming each include that breaks the rule.
# Run as: cmake -DROOT=<folder> -P check_includes.cmake
if(NOT ROOT)
  message(FATAL_ERROR "check_includes.cmake: set ROOT to the folder of the layers")
endif()

set(allowed_base "base")
set(allowed_store "base;store")
set(allowed_menu "base;store")
set(allowed_pharmacy-db "base;store")
set(own_headers_store ON)
set(own_headers_menu ON)
set(own_headers_pharmacy-db ON)

set(broken "")
foreach(layer base store menu pharmacy-db)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      set(fine OFF)
      if(included MATCHES "\\.\\.")
        # a relative path: refused, wherever it leads
      elseif(included MATCHES "^([^/]+)/")
        list(FIND allowed_${layer} "${CMAKE_MATCH_1}" found)
        if(found GREATER -1)
          set(fine ON)
        endif()
      elseif(own_headers_${layer} AND NOT included MATCHES "/" AND EXISTS
                                                                  ${ROOT}/${layer}/${included})
        set(fine ON)
      endif()
      if(NOT fine)
        string(APPEND broken "  ${file}: #include \"${included}\"\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken)
  message(FATAL_ERROR "Includes across the layers that the rule forbids:\n${broken}")
endif()
