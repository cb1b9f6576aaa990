# Start-up touches a small part of each module's code, but the kernel maps file pages in 64 KB
# runs around every fault, so hot functions scattered through 3 MB of text make nearly all of it
# resident. Linking with gold in the order of cmake/hot_functions.txt (the functions short runs
# of the benchmark programs execute, start-up first) keeps them together: an empty program's
# peak memory falls by about 2 MB. Without gold the modules link as before.
option(MORVEL_HOT_CODE_ORDER "Place the functions start-up runs together in the modules" ON)

set(MORVEL_HOT_FUNCTIONS "${PROJECT_SOURCE_DIR}/cmake/hot_functions.txt")
set(MORVEL_HOT_DATA "${PROJECT_SOURCE_DIR}/cmake/hot_data.txt")
set(MORVEL_HOT_SECTIONS "${PROJECT_BINARY_DIR}/hot_sections.txt")
# The line of cmake/hot_functions.txt after which the listed functions go last in the code,
# beside the read-only data start-up reads.
set(MORVEL_NEAR_DATA_MARK "--- beside the read-only data ---")
# The line after which come the listed functions that fit neither place: last in the cold code.
set(MORVEL_COLD_END_MARK "--- at the end of the cold code ---")

if(MORVEL_HOT_CODE_ORDER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=gold" MORVEL_HAVE_GOLD)
endif()

if(MORVEL_HOT_CODE_ORDER AND MORVEL_HAVE_GOLD)
  # The list names functions by their mangled symbol; GCC names a function's section after the
  # symbol, with a prefix for its hot, unlikely (`name.cold` in the list) or start-up part, and a
  # constructor or destructor may be emitted under its base-object or its complete-object name.
  file(STRINGS "${MORVEL_HOT_FUNCTIONS}" hot_symbols REGEX "^[^#]")
  # The list's three parts: the first block's functions, those beside the read-only data (after
  # the near-data mark) and those neither has room for (after the cold-end mark).
  set(part first)
  set(first_sections "")
  set(near_sections "")
  set(cold_end_sections "")
  set(cold_code_placed FALSE)
  foreach(symbol IN LISTS hot_symbols)
    if(symbol STREQUAL MORVEL_NEAR_DATA_MARK)
      set(part near)
      set(cold_code_placed TRUE)
      continue()
    endif()
    if(symbol STREQUAL MORVEL_COLD_END_MARK)
      set(part cold_end)
      set(cold_code_placed TRUE)
      continue()
    endif()
    set(names "${symbol}")
    foreach(pair "C1E;C2E" "C2E;C1E" "D1E;D2E" "D2E;D1E" "D0E;D2E")
      list(GET pair 0 from)
      list(GET pair 1 to)
      if(symbol MATCHES "${from}")
        string(REPLACE "${from}" "${to}" alias "${symbol}")
        list(APPEND names "${alias}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    foreach(name IN LISTS names)
      if(name MATCHES "^(.*)\\.cold$")
        # The function's unlikely part, or the whole function when GCC found all of it unlikely.
        string(APPEND ${part}_sections ".text.unlikely.${CMAKE_MATCH_1}\n")
      else()
        foreach(prefix .text .text.hot .text.startup)
          string(APPEND ${part}_sections "${prefix}.${name}\n")
        endforeach()
      endif()
    endforeach()
  endforeach()
  set(hot_sections "${first_sections}")
  if(cold_code_placed)
    # The functions that did not fit the first 1 MB block go after the cold code, from a 1 MB
    # boundary (morvel_near_data, in the _zolt module's entry file), and the read-only data
    # start-up reads follows them in the same block: the two share one block where they took two.
    # Those that fit neither come last in the cold code, in the one block before that boundary,
    # rather than scattered through it.
    string(APPEND hot_sections ".text.*\n${cold_end_sections}"
           ".text.morvel_near_data_filler\n.text.morvel_near_data\n${near_sections}")
  endif()
  # gold puts sections the file does not name before those it names; a pattern that names every
  # other function's section puts the listed ones first, in the first pages of the file, which
  # the dynamic loader's symbol and relocation tables have already made resident. Plain `.text`
  # stays unnamed, so first: the C runtime's start and exit code is there.
  if(NOT cold_code_placed)
    string(APPEND hot_sections ".text.*\n")
  endif()
  # The read-only data start-up reads (cmake/hot_data.txt, input sections by name) follows the
  # pools of merged constants, which come first; the rest of the data after it.
  file(STRINGS "${MORVEL_HOT_DATA}" hot_data REGEX "^[^#]")
  foreach(section IN LISTS hot_data)
    string(APPEND hot_sections "${section}\n")
  endforeach()
  if(NOT ".rodata" IN_LIST hot_data)
    string(APPEND hot_sections ".rodata\n")
  endif()
  string(APPEND hot_sections ".rodata.*\n")
  file(CONFIGURE OUTPUT "${MORVEL_HOT_SECTIONS}" CONTENT "${hot_sections}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MORVEL_HOT_FUNCTIONS}" "${MORVEL_HOT_DATA}")
endif()

function(morvel_order_hot_code target)
  if(MORVEL_HOT_CODE_ORDER AND MORVEL_HAVE_GOLD)
    # No DT_FINI: the C runtime's _fini does nothing on this target (destructors run from
    # .fini_array), and it sits after the code, so calling it at exit made another 1 MB resident.
    # The link map tells scripts/hot_functions.py which input section an address of the module is in.
    target_link_options(${target} PRIVATE -fuse-ld=gold "-Wl,--section-ordering-file=${MORVEL_HOT_SECTIONS}"
                        "-Wl,-fini=morvel_no_fini" "-Wl,-Map=$<TARGET_FILE:${target}>.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${MORVEL_HOT_SECTIONS}")
    # The link runs through cmake/link_near_data.py, which puts the mark that starts the functions
    # beside the read-only data on a 1 MB boundary of the file.
    set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK
                 "${Python_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/link_near_data.py")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/link_near_data.py")
  endif()
endfunction()
