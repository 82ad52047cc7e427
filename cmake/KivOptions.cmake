# Project-wide compile settings and helpers for tests and fuzzers.

add_library(kiv_warnings INTERFACE)
target_compile_options(kiv_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wformat=2)
if(KIV_WERROR)
  target_compile_options(kiv_warnings INTERFACE -Werror)
endif()

if(KIV_FUZZ)
  # Coverage feedback for the fuzzers in every library they reach.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(KIV_SANITIZE)
  add_compile_options(-fsanitize=${KIV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KIV_SANITIZE})
endif()

# Debug information as line tables only (-g1: functions, files and lines,
# inlined frames included) where that is all that is read: everywhere in a
# sanitizer build (its reports), and in the tests and fuzzers of any build
# (their backtraces). It compiles the Fast DDS and gtest heavy sources 20-30%
# faster than full debug information; the code is the same.
option(KIV_LINE_TABLES "Line tables only in sanitizer builds and in tests" ON)
set(kiv_line_tables OFF)
if(KIV_LINE_TABLES AND CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  set(kiv_line_tables ON)
  if(KIV_SANITIZE)
    add_compile_options(-g1)
  endif()
endif()

# DDS tests create participants on domain 0. As root each runs in a network
# namespace of its own (scripts/private-net.sh, a fresh one even when CTest
# itself runs in one), so they run side by side; otherwise they share the
# machine's loopback and run one at a time.
execute_process(COMMAND id -u OUTPUT_VARIABLE kiv_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(kiv_uid STREQUAL "0")
  set(kiv_namespaces_default ON)
else()
  set(kiv_namespaces_default OFF)
endif()
option(KIV_DDS_TEST_NAMESPACES "Run each DDS test in a network namespace of its own (root)"
  ${kiv_namespaces_default})
set(KIV_DDS_TEST_LAUNCHER env -u KIV_IN_PRIVATE_NET ${PROJECT_SOURCE_DIR}/scripts/private-net.sh)

# kiv_add_test(<name> SOURCES ... LIBS ... [DDS])
# One gtest executable; every test case runs as its own CTest process, so
# process-wide one-time state cannot leak from one case into another.
# DDS tests get the loopback profile unless the caller chose their own, and
# a namespace of their own or the domain to themselves (see above).
function(kiv_add_test name)
  cmake_parse_arguments(T "DDS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kiv_warnings GTest::gtest GTest::gmock Threads::Threads)
  if(kiv_line_tables)
    target_compile_options(${name} PRIVATE -g1)
  endif()
  set(labels ${T_LABELS})
  if(T_DDS)
    target_link_libraries(${name} PRIVATE kiv_dds_test_main)
    if(KIV_DDS_TEST_NAMESPACES)
      # gtest_discover_tests runs the test through the target's emulator.
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${KIV_DDS_TEST_LAUNCHER}")
      set(props)
    else()
      set(props RESOURCE_LOCK dds_domain)
    endif()
    list(APPEND labels dds)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
    set(props)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props} TIMEOUT 300)
  if(labels)
    # Labels are set after discovery: a list cannot pass through PROPERTIES.
    set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${label_file}"
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
  endif()
endfunction()

# kiv_add_fuzzer(<name> SOURCES ... LIBS ... [SEEDS <dir>] [DDS])
# A libFuzzer target, built only with KIV_FUZZ (clang). It also runs as a
# CTest test for KIV_FUZZ_SECONDS seconds, first over the committed seeds
# (SEEDS; what it finds goes to a corpus in the build tree, never to the
# seeds). DDS fuzzers start participants: they are serialised with the DDS
# tests and get the loopback profile unless the caller chose their own.
set(KIV_FUZZ_SECONDS 60 CACHE STRING "How long each fuzzer runs under CTest")
function(kiv_add_fuzzer name)
  if(NOT KIV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "DDS" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} kiv_warnings)
  if(kiv_line_tables)
    target_compile_options(${name} PRIVATE -g1)
  endif()
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus)
  if(F_SEEDS)
    set(found "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
    file(MAKE_DIRECTORY "${found}")
    set(corpus "${found}" "${F_SEEDS}")
  endif()
  set(launcher)
  set(labels fuzz)
  set(props)
  if(F_DDS)
    target_compile_definitions(${name} PRIVATE KIV_LOOPBACK_PROFILE="${KIV_LOOPBACK_PROFILE}")
    list(APPEND labels dds)
    if(KIV_DDS_TEST_NAMESPACES)
      set(launcher ${KIV_DDS_TEST_LAUNCHER})
    else()
      set(props RESOURCE_LOCK dds_domain)
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${name}> ${corpus}
    -max_total_time=${KIV_FUZZ_SECONDS} -rss_limit_mb=2048)
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600 ${props})
endfunction()
