# Shared build rules: warnings, sanitizers, and the helpers each folder uses to declare
# its library, tests, benchmarks and fuzz targets without touching any other folder.

set(SOFTDIAL_WARNINGS -Wall -Wextra -Wshadow -Wpointer-arith -Wformat=2 -Wundef
    -Wimplicit-fallthrough)
# Warnings are errors with either compiler, in every build type; the fuzz stage's clang build
# keeps clang's view of the program's own code honest on every run.
list(APPEND SOFTDIAL_WARNINGS -Werror)

if(SOFTDIAL_SANITIZE)
  add_compile_options(-fsanitize=${SOFTDIAL_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${SOFTDIAL_SANITIZE})
  if(SOFTDIAL_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# The fuzz configuration instruments every library a fuzz target links, not only the
# target's own file: coverage guidance must see the parser it drives, and a library built
# without the edge counters is nearly invisible to it. Only the targets add the fuzzer's
# main (softdial_add_fuzzer).
if(SOFTDIAL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# softdial_library(<name> [PARTS <subfolders>...] [DEPS <targets>...] [SYSTEM_DEPS <targets>...])
# Every .cpp/.c in the calling folder and in each listed part folder (not deeper) is
# compiled; those folders are the public include path, so a layer sees only the headers of
# the layers it links. Parts group a library's files for the reader; they are one library.
function(softdial_library name)
  cmake_parse_arguments(ARG "" "" "PARTS;DEPS;SYSTEM_DEPS;EXCLUDE" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(part IN LISTS ARG_PARTS)
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${part})
  endforeach()
  set(srcs)
  foreach(dir IN LISTS dirs)
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${dirs})
    target_compile_options(${name} PRIVATE ${SOFTDIAL_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dirs})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
  endif()
endfunction()

# softdial_add_tests(LIBS <targets>... [LABELS <labels>...])
# Each *_test.cpp in the calling folder becomes one GoogleTest program and one ctest entry.
function(softdial_add_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  if(NOT SOFTDIAL_TESTS)
    return()
  endif()
  find_package(GTest REQUIRED)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${folder}_${stem})
    add_executable(${exe} ${src})
    target_compile_options(${exe} PRIVATE ${SOFTDIAL_WARNINGS})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE SOFTDIAL_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES TIMEOUT 300 LABELS "${folder};${ARG_LABELS}")
  endforeach()
endfunction()

# softdial_add_bench(<name> SOURCES <files>... LIBS <targets>...)
# Every program is listed in benchmarks.txt at the top of the build tree, so that scripts/test
# can run each one briefly (a benchmark that no longer builds or runs fails the tests).
function(softdial_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${ARG_SOURCES})
  target_compile_options(bench_${name} PRIVATE ${SOFTDIAL_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY SOFTDIAL_BENCHES bench_${name})
endfunction()

# softdial_add_fuzzer(<name> SOURCES <files>... LIBS <targets>... [CORPUS <dir>])
# Built only in the fuzz configuration (clang, -fsanitize=fuzzer); scripts/test runs each
# target for a bounded time over its seed corpus.
function(softdial_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT SOFTDIAL_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCES})
  # scripts/test runs every target from the top of the build tree.
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY SOFTDIAL_FUZZERS "fuzz_${name}=${ARG_CORPUS}")
endfunction()
