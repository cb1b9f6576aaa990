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

# A layer compiled file by file with at least this many files precompiles, besides the carrier's
# headers, those of the shared engine headers that belong to the layers below it: the header is
# built once per layer with the layer's own flags (so the -Os layers get one too) and changes no
# object file. Unity batches parse the headers once per batch already, so there it would not pay.
set(MORVEL_LAYER_OWN_PCH_MIN_FILES 8 CACHE STRING
    "Files a layer compiled file by file needs for a precompiled header of its own (0: never)")

# morvel_use_layer_pch(<target> <folder> <source-count> <links...>): a header of the layer's own
# (see above) where it pays, else the Python carrier's when the target links Python (directly or
# through a layer that does), else the standard one. Records the layer folders the target sees,
# and whether it has a header of its own (MORVEL_OWN_PCH).
function(morvel_use_layer_pch target folder source_count)
  set(uses_python FALSE)
  set(visible_folders "${folder}")
  foreach(link IN LISTS ARGN)
    if(link STREQUAL "Python::Module")
      set(uses_python TRUE)
    elseif(TARGET ${link})
      get_target_property(linked_python ${link} MORVEL_USES_PYTHON)
      if(linked_python)
        set(uses_python TRUE)
      endif()
      get_target_property(linked_folders ${link} MORVEL_VISIBLE_FOLDERS)
      if(linked_folders)
        list(APPEND visible_folders ${linked_folders})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES visible_folders)
  set_target_properties(${target} PROPERTIES MORVEL_USES_PYTHON ${uses_python}
                        MORVEL_VISIBLE_FOLDERS "${visible_folders}" MORVEL_OWN_PCH FALSE)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  set(engine_headers)
  if(NOT MORVEL_LAYER_UNITY_BATCH GREATER 0 AND MORVEL_LAYER_OWN_PCH_MIN_FILES GREATER 0
     AND NOT source_count LESS MORVEL_LAYER_OWN_PCH_MIN_FILES)
    foreach(header IN LISTS _morvel_shared_engine_headers)
      get_filename_component(owner "${header}" DIRECTORY)
      if(NOT owner STREQUAL folder AND owner IN_LIST visible_folders)
        # Through the include path, as the layer's files name it.
        list(APPEND engine_headers "<${header}>")
      endif()
    endforeach()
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
