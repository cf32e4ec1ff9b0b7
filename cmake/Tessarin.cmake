# Build conventions shared by every target of the project.

set(TESSARIN_WARNINGS -Wall -Wextra)
if(TESSARIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang's C driver links only the C part of the sanitizer runtime; the C++ libraries' vptr checks need the rest.
    set(TESSARIN_SANITIZE_C_LINK_FLAGS -fsanitize-link-c++-runtime -lstdc++)
    add_link_options("$<$<LINK_LANGUAGE:C>:${TESSARIN_SANITIZE_C_LINK_FLAGS}>")
  endif()
endif()

# A fuzzing build gives every target libFuzzer's coverage instrumentation; fuzz/ links the fuzzer itself.
if(TESSARIN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

# Link options of the shared libraries: --no-undefined turns a missing symbol into a link error instead of a load
# failure. clang links its sanitizer and coverage runtimes statically into executables only, so a sanitized or
# instrumented shared library keeps undefined __asan_*, __ubsan_* and __sanitizer_cov_* references that the
# executable resolves: there the check is left out.
set(TESSARIN_SHARED_LINK_CHECKS "LINKER:--no-undefined")
if((TESSARIN_SANITIZE OR TESSARIN_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(TESSARIN_SHARED_LINK_CHECKS)
endif()

# tessarin_component(<target> <STATIC|OBJECT|SHARED> [LIBS ...]): a target made of every source in the calling
# folder (new files are picked up at the next build), with the project's warnings and include roots.
function(tessarin_component target kind)
  cmake_parse_arguments(ARG "" "" "LIBS;DIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(d IN LISTS ARG_DIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(NOT sources AND NOT kind STREQUAL "SHARED")
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${target} ${kind} ${sources})
  target_compile_options(${target} PRIVATE ${TESSARIN_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# tessarin_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [FIXTURES_REQUIRED ...]): one GoogleTest
# executable run by CTest. Each test gets fresh emulated machine and user trees from tests/common.
function(tessarin_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES_REQUIRED" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TESSARIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tessarin_test_common GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(environment "TESSARIN_SOURCE_DIR=${PROJECT_SOURCE_DIR};TESSARIN_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(TESSARIN_SANITIZE)
    list(APPEND environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
  endif()
  # Only a test that waits for the shared PKI's fixture learns where it is, so a missing declaration fails at once.
  if("test_pki" IN_LIST ARG_FIXTURES_REQUIRED)
    list(APPEND environment "TESSARIN_SHARED_PKI=${TESSARIN_SHARED_PKI_DIR}")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_FIXTURES_REQUIRED)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES_REQUIRED}")
  endif()
endfunction()
