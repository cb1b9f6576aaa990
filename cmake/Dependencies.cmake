# Third-party libraries, all from Debian packages except the tree-sitter runtime, which is
# compiled here from the pinned sources that scripts/setup.sh unpacks into .deps/.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmp)
# GMP's headers without its shared library, which the gmp_runtime layer loads when first used.
add_library(morvel_gmp_headers INTERFACE)
target_include_directories(morvel_gmp_headers SYSTEM INTERFACE "$<TARGET_PROPERTY:PkgConfig::GMP,INTERFACE_INCLUDE_DIRECTORIES>")
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
# Its archive when the package has one: a shared library of its own costs every run its loading
# and about 60 KB resident, for a few hash functions.
find_library(MORVEL_XXHASH_ARCHIVE libxxhash.a HINTS ${XXHASH_LIBRARY_DIRS} NO_CACHE)
if(MORVEL_XXHASH_ARCHIVE)
  set_property(TARGET PkgConfig::XXHASH PROPERTY INTERFACE_LINK_LIBRARIES "${MORVEL_XXHASH_ARCHIVE}")
endif()
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# Its archive too: the engine needs three lookups of it, not a library loaded into every process.
find_library(MORVEL_UTF8PROC_ARCHIVE libutf8proc.a HINTS ${UTF8PROC_LIBRARY_DIRS} NO_CACHE)
if(MORVEL_UTF8PROC_ARCHIVE)
  set_property(TARGET PkgConfig::UTF8PROC PROPERTY INTERFACE_LINK_LIBRARIES "${MORVEL_UTF8PROC_ARCHIVE}")
endif()
find_package(TBB REQUIRED)
find_package(fmt REQUIRED)
# The headers of fmt and TBB without their shared libraries, which need the shared C++ runtime
# (about 1 MB resident in every process that loads it): fmt's compiled part is built into the base
# layer (base/fmt_library.cpp), and TBB's runtime is loaded when first used (the tbb_runtime layer).
foreach(library fmt TBB)
  string(TOLOWER "${library}" name)
  add_library(morvel_${name}_headers INTERFACE)
  target_include_directories(morvel_${name}_headers SYSTEM INTERFACE
                             "$<TARGET_PROPERTY:${library}::${name},INTERFACE_INCLUDE_DIRECTORIES>")
  target_compile_definitions(morvel_${name}_headers INTERFACE
                             "$<TARGET_PROPERTY:${library}::${name},INTERFACE_COMPILE_DEFINITIONS>")
endforeach()
find_package(asmjit REQUIRED)

set(MORVEL_TREE_SITTER_DIR "${CMAKE_CURRENT_SOURCE_DIR}/.deps/tree-sitter" CACHE PATH
    "Directory holding the tree-sitter runtime sources (lib/src, lib/include)")
if(NOT EXISTS "${MORVEL_TREE_SITTER_DIR}/lib/src/lib.c")
  message(FATAL_ERROR "tree-sitter runtime sources not found in ${MORVEL_TREE_SITTER_DIR}; run scripts/setup.sh")
endif()
add_library(tree_sitter_runtime STATIC "${MORVEL_TREE_SITTER_DIR}/lib/src/lib.c")
target_include_directories(tree_sitter_runtime SYSTEM
  PUBLIC "${MORVEL_TREE_SITTER_DIR}/lib/include"
  PRIVATE "${MORVEL_TREE_SITTER_DIR}/lib/src" "${MORVEL_TREE_SITTER_DIR}/lib/src/wasm")
set_target_properties(tree_sitter_runtime PROPERTIES C_STANDARD 11)
target_compile_definitions(tree_sitter_runtime PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
target_compile_options(tree_sitter_runtime PRIVATE -w)

# The language's grammar: the generated parsers (main and recovery) and the hand-written newline scanner.
file(GLOB MORVEL_GRAMMAR_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/grammar/src/*.c"
     "${CMAKE_CURRENT_SOURCE_DIR}/grammar/recovery/src/*.c")
if(MORVEL_GRAMMAR_SOURCES)
  add_library(morvel_grammar STATIC ${MORVEL_GRAMMAR_SOURCES})
  target_include_directories(morvel_grammar PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/grammar/src")
  target_link_libraries(morvel_grammar PUBLIC tree_sitter_runtime)
  set_target_properties(morvel_grammar PROPERTIES C_STANDARD 11)
  # parser.c is generated; only the scanner is ours and held to the warning flags.
  set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/grammar/src/parser.c" PROPERTIES COMPILE_OPTIONS "-w")
  # The two parsers name their tables alike. The recovery parser's, read only after a syntax
  # error, stay in one section of their own, so the link's order (cmake/HotCode.cmake) that
  # places the main parser's tables with the data start-up reads leaves them with the cold data.
  set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/grammar/recovery/src/parser.c"
                              PROPERTIES COMPILE_OPTIONS "-w;-fno-data-sections")
  target_compile_options(morvel_grammar PRIVATE -Wall -Wextra)
else()
  add_library(morvel_grammar INTERFACE)
endif()

# The engine library always links Python (its Python classes live beside each subsystem);
# stand-alone programs (tests, benchmarks) also embed the interpreter.
set(_py_components Interpreter Development.Module)
if(MORVEL_BUILD_TESTS OR MORVEL_BUILD_BENCHMARKS)
  list(APPEND _py_components Development.Embed)
endif()
find_package(Python 3.13 EXACT REQUIRED COMPONENTS ${_py_components})
