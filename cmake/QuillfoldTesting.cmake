# GoogleTest for all three targets and the helpers every test folder uses.
enable_testing()
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(QF_GTEST_MAIN GTest::gtest_main)
  set(QF_GMOCK GTest::gmock)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
  set(QF_GTEST_MAIN GTest::gtest_main)
  set(QF_GMOCK GTest::gmock)
endif()

# qf_add_gtest(NAME <target> SOURCES ... [LIBS ...] [LOCK <resource>...] [TIMEOUT <s>] [LABELS ...]
#              [FIXTURES <fixture>...] [SERIAL <regex>])
# Cases are discovered when ctest runs, so building never starts Wine. Cases whose names match
# SERIAL run alone: they read the screen, where another test's windows could lie over theirs.
function(qf_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SERIAL" "SOURCES;LIBS;LOCK;LABELS;DEPENDS;FIXTURES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${QF_GMOCK} ${QF_GTEST_MAIN})
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props})
  if(T_LOCK OR T_SERIAL)
    # Discovery splits list values apart, so the locks are set once the cases are known.
    set(lock_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_locks.cmake)
    set(body "")
    if(T_LOCK)
      string(APPEND body
        "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES RESOURCE_LOCK \"${T_LOCK}\")\n")
    endif()
    if(T_SERIAL)
      string(APPEND body
        "  foreach(t IN LISTS ${T_NAME}_TESTS)\n"
        "    if(t MATCHES \"${T_SERIAL}\")\n"
        "      set_tests_properties(\${t} PROPERTIES RUN_SERIAL TRUE)\n"
        "    endif()\n"
        "  endforeach()\n")
    endif()
    file(WRITE ${lock_file} "if(${T_NAME}_TESTS)\n${body}endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${lock_file})
  endif()
endfunction()

# qf_add_fuzzer(NAME <target> SOURCES ... [LIBS ...]): built only with QF_FUZZ (clang).
function(qf_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT QF_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY QF_FUZZERS ${F_NAME})
endfunction()

# qf_helper_beside(<target>): the helper program and the DLL of its DirectX side, copied into
# the target's folder (it starts helpers from beside itself) whenever either is rebuilt, so a
# change to the helper alone is never tested against an earlier copy.
function(qf_helper_beside target)
  if(NOT TARGET QuillfoldHelper OR NOT TARGET QuillfoldHelperDx)
    return()
  endif()
  get_target_property(exe QuillfoldHelper OUTPUT_NAME)
  get_target_property(dll QuillfoldHelperDx OUTPUT_NAME)
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  set(copies ${dir}/${exe}${CMAKE_EXECUTABLE_SUFFIX} ${dir}/${dll}${CMAKE_SHARED_LIBRARY_SUFFIX})
  add_custom_command(OUTPUT ${copies}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:QuillfoldHelper> $<TARGET_FILE:QuillfoldHelperDx>
      ${dir}
    DEPENDS QuillfoldHelper QuillfoldHelperDx
    COMMENT "The helper beside ${target}")
  add_custom_target(${target}_helper DEPENDS ${copies})
  add_dependencies(${target} ${target}_helper)
endfunction()
