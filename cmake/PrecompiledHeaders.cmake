# Precompiled headers for the layers: most of a layer file's compile time is spent parsing the
# same standard headers (and, above base, Python.h). Two carriers build them once per build;
# every layer reuses the one that matches what it links, so a layer without Python does not
# quietly see the C API. Carriers link what every layer links, so their flags match.
set(_morvel_std_headers
  <cstddef> <cstdint> <cstring> <cmath> <limits> <utility> <memory> <optional> <span>
  <string> <string_view> <vector> <array> <functional> <algorithm> <unordered_map>)

set(_morvel_pch_dir "${CMAKE_CURRENT_BINARY_DIR}/pch_carriers")
file(MAKE_DIRECTORY "${_morvel_pch_dir}")
file(WRITE "${_morvel_pch_dir}/carrier.cpp" "// Only here to compile the precompiled header.\n")

function(_morvel_pch_carrier name)
  add_library(${name} STATIC "${_morvel_pch_dir}/carrier.cpp")
  target_compile_options(${name} PRIVATE ${MORVEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

_morvel_pch_carrier(morvel_pch_std morvel_fmt_headers PkgConfig::UTF8PROC)
target_precompile_headers(morvel_pch_std PRIVATE ${_morvel_std_headers})
# Python.h comes first, as the C API asks.
_morvel_pch_carrier(morvel_pch_python morvel_fmt_headers PkgConfig::UTF8PROC Python::Module)
target_precompile_headers(morvel_pch_python PRIVATE <Python.h> ${_morvel_std_headers})

# morvel_use_layer_pch(<target> <links...>): reuse the Python carrier when the target links
# Python (directly or through a layer that does), else the standard one.
function(morvel_use_layer_pch target)
  set(uses_python FALSE)
  foreach(link IN LISTS ARGN)
    if(link STREQUAL "Python::Module")
      set(uses_python TRUE)
    elseif(TARGET ${link})
      get_target_property(linked_python ${link} MORVEL_USES_PYTHON)
      if(linked_python)
        set(uses_python TRUE)
      endif()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES MORVEL_USES_PYTHON ${uses_python})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    if(uses_python)
      target_precompile_headers(${target} REUSE_FROM morvel_pch_python)
    else()
      target_precompile_headers(${target} REUSE_FROM morvel_pch_std)
    endif()
  endif()
endfunction()
