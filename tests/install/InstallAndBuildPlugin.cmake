# Installs the build tree into a fresh prefix, builds the example plug-in
# against the installed CMake package, installs it there, and runs the
# installed kestrin headless with a layout that names the plug-in: its action
# must exist and its dock must open.
cmake_minimum_required(VERSION 3.16)

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} failed (${code}):\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
  set(ERR "${err}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run_checked("Installing into ${prefix}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed bin/kestrin include/tessar/widget/WidgetPlugin.h
                  include/tessar/qtapplication/ui_QtApplicationMainWindowLOOM.h
                  share/kestrin/plugins/gui_layout.xml share/kestrin/data/images/tessar_logo.png)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "The installation lacks ${installed}")
  endif()
endforeach()
file(GLOB_RECURSE config ${prefix}/*/KestrinConfig.cmake)
file(GLOB_RECURSE shipped ${prefix}/*/kestrin/plugins/libweather_panel.so)
if(NOT config OR NOT shipped)
  message(FATAL_ERROR "The installation lacks KestrinConfig.cmake or lib/kestrin/plugins/")
endif()

# Nothing may reach back into the build tree: the environment names no library folder.
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{KESTRIN_ROOT})
unset(ENV{KESTRIN_SCENARIO_PATH})
unset(ENV{KESTRIN_DECAL_PATH})
unset(ENV{KESTRIN_IMAGE_PATH})

run_checked("The installed kestrin --version" ${prefix}/bin/kestrin --version)
if(NOT OUT MATCHES "^kestrin ${VERSION}\n$")
  message(FATAL_ERROR "The installed kestrin --version printed: ${OUT}")
endif()
message(STATUS "installed kestrin --version: ${OUT}")

set(launcher)
find_program(ccache ccache)
if(ccache)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${ccache})
endif()
run_checked("Configuring the example plug-in against ${prefix}"
  ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/notes-build -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH=${prefix} ${launcher})
run_checked("Building the example plug-in" ${CMAKE_COMMAND} --build ${WORK_DIR}/notes-build)
run_checked("Installing the example plug-in" ${CMAKE_COMMAND} --install ${WORK_DIR}/notes-build)
file(GLOB plugin ${prefix}/*/kestrin/plugins/libnotes_panel.so ${prefix}/*/*/kestrin/plugins/libnotes_panel.so)
if(NOT plugin OR NOT EXISTS ${prefix}/share/kestrin/plugins/notes_layout.xml)
  message(FATAL_ERROR "The example did not install into the testbed's plug-in and layout folders")
endif()

# The user's folders of this run only.
set(ENV{XDG_CONFIG_HOME} ${WORK_DIR}/config)
set(ENV{XDG_DATA_HOME} ${WORK_DIR}/data)
set(settings "${WORK_DIR}/config/Tessar LLC/Kestrin Testbed.conf")
set(run xvfb-run -a -s "-screen 0 1280x1024x24"
  ${prefix}/bin/kestrin --scenario-gen --layout notes_layout.xml --size 800x600 --frames 30)

# First run: the plug-in loads from the installation and the window
# arrangement is saved at the end.
run_checked("The installed kestrin with the example's layout" ${run})
message(STATUS "first run printed:\n${OUT}${ERR}")
if(NOT ERR MATCHES "GUI plug-in Notes loaded from ${prefix}/[^\n]*kestrin/plugins/notes_panel")
  message(FATAL_ERROR "The example plug-in was not loaded:\n${OUT}\n${ERR}")
endif()
if(NOT EXISTS ${settings})
  message(FATAL_ERROR "The run saved no window arrangement in ${settings}")
endif()

# Second run: the arrangement says the example's dock was open. The shell
# opens it through the plug-in's action, and saves it as open again; an
# arrangement naming a dock that no plug-in action offers is dropped.
file(READ ${settings} text)
string(REGEX REPLACE "openPluginDocks=[^\n]*" "openPluginDocks=Notesdock" text "${text}")
if(NOT text MATCHES "openPluginDocks=Notesdock")
  message(FATAL_ERROR "The saved arrangement has no list of open docks:\n${text}")
endif()
file(WRITE ${settings} "${text}")
run_checked("The installed kestrin with the example's dock open" ${run})
message(STATUS "second run printed:\n${OUT}${ERR}")
if(ERR MATCHES "no plug-in offers now|starting from the default arrangement")
  message(FATAL_ERROR "The example's dock was not offered:\n${ERR}")
endif()
file(READ ${settings} text)
if(NOT text MATCHES "openPluginDocks=Notesdock")
  message(FATAL_ERROR "The example's dock was not open at the end of the run:\n${text}")
endif()
