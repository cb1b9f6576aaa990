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

# The engine headers most layer files pull in, bottom first (counted over the normal build's
# dependency files). Parsing them, and instantiating what they use, was most of a layer file's
# compile time even at -O3: a file compiled on its own reads them all again.
set(_morvel_shared_engine_headers
  base/result.h base/internal_fault.h base/nan_boxing.h
  python/deferred_decref.h python/ref.h python/errors.h python/signature.h python/class_spec.h
  python/gil.h python/panic.h python/borrow.h python/once_cell.h python/instance.h
  python/type_object.h python/module.h python/enum_class.h python/convert.h
  python/registration.h python/eval.h python/bind.h python/binding.h
  values/value.h values/value_fault.h values/object_ref.h values/struct_type.h
  values/ordered_map.h values/field_spec.h values/struct_registry.h
  bytecode/owned_word.h bytecode/opcode.h bytecode/instruction.h bytecode/compiled_pattern.h
  bytecode/name_store_answer.h bytecode/name_load_answer.h bytecode/member_cache.h
  bytecode/code_object.h
  runtime/exception_kind.h runtime/exception_info.h runtime/error_origin.h runtime/vm_error.h
  runtime/name_map.h runtime/closure_scope.h)

# A size-optimised layer (MORVEL_SIZE_OPTIMISED_LAYERS, compiled file by file) with at least
# MORVEL_LAYER_OWN_PCH_MIN_FILES files precompiles a header of its own, since it cannot use the
# -O3 carriers': the carrier's headers, the shared engine headers above that it can see, and every
# header that at least MORVEL_LAYER_PCH_MIN_USERS of its files include by name. It is built once
# per layer at -Os; an edit to one of those headers rebuilds the whole layer. The -O3 layers keep
# the carriers: a header of their own made the same functions compile to other code (GCC's
# inlining depends on the order it meets them in), and those layers are the timed ones. Unity
# batches parse the headers once per batch already: there it would not pay.
set(MORVEL_LAYER_OWN_PCH_MIN_FILES 8 CACHE STRING
    "Files a layer compiled file by file needs for a precompiled header of its own (0: never)")
set(MORVEL_LAYER_PCH_MIN_USERS 3 CACHE STRING
    "Files of a layer that must include a header for it to join the layer's precompiled header")

# _morvel_layer_pch_headers(<out> <visible include roots> <sources...>): the shared engine
# headers and the headers the sources commonly include, each found under one of the roots.
function(_morvel_layer_pch_headers out roots)
  set(named)
  foreach(source IN LISTS ARGN)
    file(STRINGS "${source}" lines REGEX "^#include \"[^\"]+\\.h\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      list(APPEND named "${header}")
    endforeach()
  endforeach()
  set(common)
  set(candidates ${named})
  list(REMOVE_DUPLICATES candidates)
  foreach(header IN LISTS candidates)
    string(REPLACE "." "\\." pattern "${header}")
    set(users ${named})
    list(FILTER users INCLUDE REGEX "^${pattern}$")
    list(LENGTH users user_count)
    if(NOT user_count LESS MORVEL_LAYER_PCH_MIN_USERS)
      list(APPEND common "${header}")
    endif()
  endforeach()
  set(headers)
  foreach(header IN LISTS _morvel_shared_engine_headers common)
    foreach(root IN LISTS roots)
      if(EXISTS "${root}/${header}")
        # Through the include path, as the layer's files name it.
        list(APPEND headers "<${header}>")
        break()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  set(${out} "${headers}" PARENT_SCOPE)
endfunction()

# morvel_use_layer_pch(<target> <include root> <sources> <links...>): a header of the layer's
# own (see above) where it pays, else the Python carrier's when the target links Python (directly
# or through a layer that does), else the standard one. Records the staged include roots the
# target sees, and whether it has a header of its own (MORVEL_OWN_PCH).
function(morvel_use_layer_pch target root sources)
  set(uses_python FALSE)
  set(visible_roots "${root}")
  foreach(link IN LISTS ARGN)
    if(link STREQUAL "Python::Module")
      set(uses_python TRUE)
    elseif(TARGET ${link})
      get_target_property(linked_python ${link} MORVEL_USES_PYTHON)
      if(linked_python)
        set(uses_python TRUE)
      endif()
      get_target_property(linked_roots ${link} MORVEL_VISIBLE_ROOTS)
      if(linked_roots)
        list(APPEND visible_roots ${linked_roots})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES visible_roots)
  set_target_properties(${target} PROPERTIES MORVEL_USES_PYTHON ${uses_python}
                        MORVEL_VISIBLE_ROOTS "${visible_roots}" MORVEL_OWN_PCH FALSE)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  set(engine_headers)
  list(LENGTH sources source_count)
  if(NOT MORVEL_LAYER_UNITY_BATCH GREATER 0 AND target IN_LIST MORVEL_SIZE_OPTIMISED_LAYERS
     AND MORVEL_LAYER_OWN_PCH_MIN_FILES GREATER 0 AND NOT source_count LESS MORVEL_LAYER_OWN_PCH_MIN_FILES)
    _morvel_layer_pch_headers(engine_headers "${visible_roots}" ${sources})
  endif()
  if(engine_headers)
    set(own_headers ${_morvel_std_headers} ${engine_headers})
    if(uses_python)
      list(PREPEND own_headers <Python.h>)
    endif()
    target_precompile_headers(${target} PRIVATE ${own_headers})
    set_target_properties(${target} PROPERTIES MORVEL_OWN_PCH TRUE)
  elseif(uses_python)
    target_precompile_headers(${target} REUSE_FROM morvel_pch_python)
  else()
    target_precompile_headers(${target} REUSE_FROM morvel_pch_std)
  endif()
endfunction()
