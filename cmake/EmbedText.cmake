# morvel_embed_text(<target> NAME <namespace::function> FILE <path>)
#   Adds to <target> a generated source defining `std::string_view <namespace::function>()`,
#   which returns the exact bytes of <path> (static storage, followed by a NUL that the size
#   does not count). The source is written into the build tree by cmake/embed_text_file.cmake and
#   rewritten whenever <path> changes, so text that is code (a grammar description, Python
#   helpers) is kept as a file of its own kind and never pasted into C++ by hand.
include_guard(GLOBAL)

# Splits NAME into `function` and `namespace` in the caller's scope, or stops the configuration.
macro(_morvel_embed_split_name caller name)
  if(NOT "${name}" MATCHES "^(([A-Za-z_][A-Za-z0-9_]*::)*)([A-Za-z_][A-Za-z0-9_]*)$")
    message(FATAL_ERROR "${caller}: '${name}' is not a qualified function name")
  endif()
  set(function "${CMAKE_MATCH_3}")
  string(REGEX REPLACE "::$" "" namespace "${CMAKE_MATCH_1}")
endmacro()

# Reads NAME and FILE of an embedding call into the caller's scope: ARG_NAME, `function`,
# `namespace`, `input` (absolute) and `shown` (relative to the source tree).
macro(_morvel_embed_arguments caller)
  cmake_parse_arguments(ARG "" "NAME;FILE" "" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_FILE OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: expected NAME <namespace::function> FILE <path>")
  endif()
  _morvel_embed_split_name("${caller}" "${ARG_NAME}")
  get_filename_component(input "${ARG_FILE}" ABSOLUTE)
  file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${input}")
endmacro()

# Adds to <target> the source <output>, generated from the bytes of <input> (a file of the tree or
# of the build) by cmake/embed_text_file.cmake.
function(_morvel_embed_bytes target namespace function input shown output comment)
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_text_file.cmake")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${output}" "-DSHOWN=${shown}"
            "-DNAMESPACE=${namespace}" "-DFUNCTION=${function}" -P "${script}"
    DEPENDS "${input}" "${script}"
    COMMENT "${comment}"
    VERBATIM)
  # The generated source needs nothing but <string_view>; a target's precompiled header would only
  # slow it down. It stays out of unity builds too: every generated source names its bytes kText.
  set_source_files_properties("${output}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE "${output}")
endfunction()

function(morvel_embed_text target)
  _morvel_embed_arguments("morvel_embed_text(${target})" ${ARGN})
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "morvel_embed_text(${target}): no file ${input}")
  endif()
  _morvel_embed_bytes(${target} "${namespace}" "${function}" "${input}" "${shown}"
                      "${CMAKE_BINARY_DIR}/embedded_text/${target}/${function}.cpp"
                      "Embedding ${shown} as ${ARG_NAME}()")
endfunction()

# morvel_embed_python_code(<target> NAME <namespace::function> FILE <path.py>)
#   Like morvel_embed_text, for the marshalled code object of a Python file compiled by the
#   build's interpreter (the one the modules are built for; cmake/compile_python_file.py), so the
#   engine can run it without compiling its source at every start.
function(morvel_embed_python_code target)
  _morvel_embed_arguments("morvel_embed_python_code(${target})" ${ARGN})
  set(compiled "${CMAKE_BINARY_DIR}/embedded_code/${target}/${function}.marshal")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/compile_python_file.py")
  get_filename_component(compiled_dir "${compiled}" DIRECTORY)
  file(MAKE_DIRECTORY "${compiled_dir}")
  add_custom_command(
    OUTPUT "${compiled}"
    COMMAND "${Python_EXECUTABLE}" "${script}" "${input}" "${compiled}"
    DEPENDS "${input}" "${script}"
    COMMENT "Compiling ${shown} for ${ARG_NAME}()"
    VERBATIM)
  # The marshalled bytes exist only at build time: no configure-time check of them, as
  # morvel_embed_text makes of its file.
  _morvel_embed_bytes(${target} "${namespace}" "${function}" "${compiled}" "${shown} (compiled)"
                      "${CMAKE_BINARY_DIR}/embedded_code/${target}/${function}.cpp"
                      "Embedding the code of ${shown} as ${ARG_NAME}()")
endfunction()
