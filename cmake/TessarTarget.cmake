# Common settings for every target of the project: warnings, the include root
# and the optional sanitizer build.
function(tessar_configure_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TESSAR_SANITIZE)
    string(REPLACE ";" "," _san "${TESSAR_SANITIZE}")
    target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${_san})
  endif()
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
  install(TARGETS tessar_${name} LIBRARY DESTINATION lib)
endfunction()

# tessar_add_test(<area> SOURCES ... LINKS ... [DISPLAY])
# builds tst_<area> and registers it with CTest; DISPLAY runs it under Xvfb.
function(tessar_add_test area)
  cmake_parse_arguments(ARG "DISPLAY" "TIMEOUT" "SOURCES;LINKS" ${ARGN})
  add_executable(tst_${area} ${ARG_SOURCES})
  target_link_libraries(tst_${area} PRIVATE Qt5::Test ${ARG_LINKS})
  target_include_directories(tst_${area} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  tessar_configure_target(tst_${area})
  if(ARG_DISPLAY)
    add_test(NAME ${area}
             COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:tst_${area}>)
  else()
    add_test(NAME ${area} COMMAND $<TARGET_FILE:tst_${area}>)
    set_tests_properties(${area} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${area} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
