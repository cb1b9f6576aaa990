# morvel_embed_text(<target> NAME <namespace::function> FILE <path>)
#   Adds to <target> a generated source defining `std::string_view <namespace::function>()`,
#   which returns the exact bytes of <path> (static storage, followed by a NUL that the size
#   does not count). The source is written into the build tree by cmake/embed_text_file.cmake and
#   rewritten whenever <path> changes, so text that is code (a grammar description, Python
#   helpers) is kept as a file of its own kind and never pasted into C++ by hand.
include_guard(GLOBAL)

function(morvel_embed_text target)
  cmake_parse_arguments(ARG "" "NAME;FILE" "" ${ARGN})
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_text_file.cmake")
  if(NOT ARG_NAME OR NOT ARG_FILE OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "morvel_embed_text(${target}): expected NAME <namespace::function> FILE <path>")
  endif()
  if(NOT ARG_NAME MATCHES "^(([A-Za-z_][A-Za-z0-9_]*::)*)([A-Za-z_][A-Za-z0-9_]*)$")
    message(FATAL_ERROR "morvel_embed_text(${target}): '${ARG_NAME}' is not a qualified function name")
  endif()
  set(function "${CMAKE_MATCH_3}")
  string(REGEX REPLACE "::$" "" namespace "${CMAKE_MATCH_1}")
  get_filename_component(input "${ARG_FILE}" ABSOLUTE)
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "morvel_embed_text(${target}): no file ${input}")
  endif()
  file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${input}")
  set(output "${CMAKE_BINARY_DIR}/embedded_text/${target}/${function}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${output}" "-DSHOWN=${shown}"
            "-DNAMESPACE=${namespace}" "-DFUNCTION=${function}" -P "${script}"
    DEPENDS "${input}" "${script}"
    COMMENT "Embedding ${shown} as ${ARG_NAME}()"
    VERBATIM)
  # The generated source needs nothing but <string_view>; a target's precompiled header would only
  # slow it down. It stays out of unity builds too: every generated source names its bytes kText.
  set_source_files_properties("${output}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE "${output}")
endfunction()
