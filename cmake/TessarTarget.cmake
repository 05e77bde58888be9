# Common settings for every target of the project: warnings, the include root
# and the optional sanitizer build.
function(tessar_configure_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TESSAR_SANITIZE)
    string(REPLACE ";" "," _san "${TESSAR_SANITIZE}")
    target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer)
    if("undefined" IN_LIST TESSAR_SANITIZE)
      # A finding stops the program, so the test that met it fails.
      target_compile_options(${target} PRIVATE -fno-sanitize-recover=undefined)
    endif()
    target_link_options(${target} PRIVATE -fsanitize=${_san})
    get_target_property(_type ${target} TYPE)
    if("address" IN_LIST TESSAR_SANITIZE AND _type STREQUAL "EXECUTABLE")
      # Modules stay loaded until LeakSanitizer has looked (see the file).
      target_sources(${target} PRIVATE ${TESSAR_SANITIZER_DIR}/KeepModulesLoaded.cpp)
    endif()
    tessar_defer_sanitizer_environment()
  endif()
endfunction()

# The sanitizers' run-time options and suppression files (tests/sanitizers),
# added to every test of the calling folder once that folder is read, so they
# reach tests however they are registered and launched.
set(TESSAR_SANITIZER_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/sanitizers)
function(tessar_defer_sanitizer_environment)
  get_property(_deferred DIRECTORY PROPERTY TESSAR_SANITIZER_ENVIRONMENT_DEFERRED)
  if(NOT _deferred)
    set_property(DIRECTORY PROPERTY TESSAR_SANITIZER_ENVIRONMENT_DEFERRED TRUE)
    cmake_language(DEFER CALL tessar_add_sanitizer_environment)
  endif()
endfunction()

function(tessar_add_sanitizer_environment)
  get_filename_component(_supp "${TESSAR_SANITIZER_DIR}" ABSOLUTE)
  set(_environment
    "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0"
    "LSAN_OPTIONS=suppressions=${_supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${_supp}/ubsan.supp"
    "TSAN_OPTIONS=halt_on_error=0:exitcode=66:second_deadlock_stack=1:report_signal_unsafe=0:ignore_noninstrumented_modules=1:suppressions=${_supp}/tsan.supp:print_suppressions=0")
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_test IN LISTS _tests)
    set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT ${_environment})
  endforeach()
endfunction()

# tessar_add_library(<name> SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# builds the shared library tessar_<name> with the alias tessar::<name>.
function(tessar_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(tessar_${name} SHARED ${ARG_SOURCES})
  add_library(tessar::${name} ALIAS tessar_${name})
  target_include_directories(tessar_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:include>)
  target_link_libraries(tessar_${name} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  tessar_configure_target(tessar_${name})
  tessar_install_library(${name})
endfunction()

# Installs tessar_<name> as Kestrin::<name> of the CMake package, with its
# headers under include/tessar/<name>/.
function(tessar_install_library name)
  set_target_properties(tessar_${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
    EXPORT_NAME ${name})
  install(TARGETS tessar_${name} EXPORT KestrinTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessar/${name}
    FILES_MATCHING PATTERN "*.h")
endfunction()

# tessar_add_test(<area> SOURCES ... LINKS ... [DISPLAY])
# builds tst_<area> and registers it with CTest; DISPLAY runs it on a display
# with a window manager (tessar_add_display_test).
function(tessar_add_test area)
  cmake_parse_arguments(ARG "DISPLAY" "TIMEOUT" "SOURCES;LINKS" ${ARGN})
  add_executable(tst_${area} ${ARG_SOURCES})
  target_link_libraries(tst_${area} PRIVATE Qt5::Test ${ARG_LINKS})
  target_include_directories(tst_${area} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  tessar_configure_target(tst_${area})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_DISPLAY)
    tessar_add_display_test(${area} ${ARG_TIMEOUT} "" $<TARGET_FILE:tst_${area}>)
  else()
    add_test(NAME ${area} COMMAND $<TARGET_FILE:tst_${area}>)
    set_tests_properties(${area} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                         TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# tessar_add_display_test(<name> <timeout> <environment> <command...>)
# registers a test that runs on a display of its own with a window manager,
# as users have it (run-display.sh). The plain build registers it a second
# time as <name>_hidpi: a HiDPI desktop, a screen twice as large at
# QT_SCALE_FACTOR=2, where the same logical layout must hold. TESSAR_TEST_VARIANT
# tells such a run apart, for tests that keep files between runs.
set(TESSAR_RUN_DISPLAY ${CMAKE_CURRENT_LIST_DIR}/run-display.sh)
function(tessar_add_display_test name timeout environment)
  add_test(NAME ${name} COMMAND ${TESSAR_RUN_DISPLAY} --screen 1280x1024 ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
  # Sanitizer builds are slow enough at scale 1; the scale is no sanitizer's
  # concern. A caller may name runs that need one scale only (ONE_SCALE).
  if(NOT TESSAR_SANITIZE AND NOT name IN_LIST TESSAR_ONE_SCALE_RUNS)
    add_test(NAME ${name}_hidpi COMMAND ${TESSAR_RUN_DISPLAY} --screen 2560x2048 ${ARGN})
    math(EXPR _timeout "${timeout} * 2")
    set(_environment ${environment} QT_SCALE_FACTOR=2 TESSAR_TEST_VARIANT=hidpi)
    list(FILTER _environment EXCLUDE REGEX "^$")
    set_tests_properties(${name}_hidpi PROPERTIES TIMEOUT ${_timeout} ENVIRONMENT "${_environment}")
  endif()
endfunction()

# tessar_add_shell_test(<area> SOURCES ... [LINKS ...] [RUNS name:VAR=value ...]
#                       [ONE_SCALE name ...])
# A display test program that holds the one QtApplication (tests/common).
# Each RUNS entry registers one CTest run with one environment setting, for
# settings that must be made before the shell initializes; the runs named in
# ONE_SCALE check nothing the scale factor changes and get no HiDPI twin.
function(tessar_add_shell_test area)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;RUNS;ONE_SCALE" ${ARGN})
  set(TESSAR_ONE_SCALE_RUNS ${ARG_ONE_SCALE})
  add_executable(tst_${area} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/common/ShellTest.h)
  target_link_libraries(tst_${area} PRIVATE Qt5::Test Qt5::OpenGL OpenGL::GL
    tessar::qtapplication tessar::application tessar::utils ${ARG_LINKS})
  target_include_directories(tst_${area} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(tst_${area} PRIVATE TESSAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  tessar_configure_target(tst_${area})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_RUNS)
    set(ARG_RUNS "${area}:")
  endif()
  foreach(_run IN LISTS ARG_RUNS)
    string(FIND "${_run}" ":" _colon)
    string(SUBSTRING "${_run}" 0 ${_colon} _name)
    math(EXPR _rest "${_colon} + 1")
    string(SUBSTRING "${_run}" ${_rest} -1 _environment)
    tessar_add_display_test(${_name} ${ARG_TIMEOUT} "${_environment}" $<TARGET_FILE:tst_${area}>)
  endforeach()
endfunction()
