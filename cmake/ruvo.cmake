# Small helpers so that each module's sources are picked up by file name and a
# module that has no sources yet simply does not exist as a target.

# Sets `out` to the files matching `patterns` (recursively with RECURSE),
# minus `exclude`.
function(ruvo_glob out recurse patterns exclude)
  set(files)
  if(patterns)
    if(recurse)
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${patterns})
    else()
      file(GLOB files CONFIGURE_DEPENDS ${patterns})
    endif()
  endif()
  if(exclude AND files)
    list(REMOVE_ITEM files ${exclude})
  endif()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# ruvo_library(<target> [RECURSE] GLOB <patterns...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
function(ruvo_library target)
  cmake_parse_arguments(A "RECURSE" "" "GLOB;DEPS;PRIVATE_DEPS" ${ARGN})
  ruvo_glob(srcs "${A_RECURSE}" "${A_GLOB}" "")
  if(NOT srcs)
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# ruvo_test(<target> [RECURSE] GLOB <patterns...> [EXCLUDE <files...>] [DEPS <targets...>])
# One GoogleTest binary per module; each test case becomes a CTest test.
function(ruvo_test target)
  cmake_parse_arguments(A "RECURSE" "" "GLOB;EXCLUDE;DEPS" ${ARGN})
  ruvo_glob(srcs "${A_RECURSE}" "${A_GLOB}" "${A_EXCLUDE}")
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    RUVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    RUVO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    RUVO_TEST_PYTHON="${RUVO_VENV_DIR}/bin/python")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 120)
endfunction()
