# Runs the host program once and checks how it ends (cmake -P).
#   KESTRIN      the program
#   ARGS         its arguments, separated by "|"
#   EXPECT_CODE  the exit code it must return
#   STDOUT_REGEX / STDERR_REGEX  what its output must match (optional)
#   SCREENSHOT, WIDTH, HEIGHT, CHECKER  for a run on a display of its own
#                (RUN_DISPLAY, with a window manager) that must leave a
#                non-blank screenshot of that size (optional)
#   OUTPUT_FILE, OUTPUT_LINES  a file the run must write, and regexes
#                separated by "|" that each must match one of its lines (optional)
string(REPLACE "|" ";" _args "${ARGS}")

set(_command ${KESTRIN} ${_args})
if(OUTPUT_FILE)
  file(REMOVE "${OUTPUT_FILE}")
endif()
if(SCREENSHOT)
  file(REMOVE "${SCREENSHOT}") # a screenshot left by an earlier run proves nothing
  set(_command ${RUN_DISPLAY} --screen 1280x1024 ${_command})
endif()

execute_process(COMMAND ${_command}
  RESULT_VARIABLE _code OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
message("exit code ${_code}\n--- stdout\n${_out}--- stderr\n${_err}---")

if(NOT "${_code}" STREQUAL "${EXPECT_CODE}")
  message(FATAL_ERROR "kestrin exited with ${_code}, expected ${EXPECT_CODE}")
endif()
if(DEFINED STDOUT_REGEX AND NOT _out MATCHES "${STDOUT_REGEX}")
  message(FATAL_ERROR "standard output does not match: ${STDOUT_REGEX}")
endif()
if(DEFINED STDERR_REGEX AND NOT _err MATCHES "${STDERR_REGEX}")
  message(FATAL_ERROR "standard error does not match: ${STDERR_REGEX}")
endif()

if(SCREENSHOT)
  if(NOT EXISTS "${SCREENSHOT}")
    message(FATAL_ERROR "no screenshot at ${SCREENSHOT}")
  endif()
  execute_process(COMMAND ${CHECKER} ${SCREENSHOT} ${WIDTH} ${HEIGHT} RESULT_VARIABLE _checked)
  if(NOT _checked EQUAL 0)
    message(FATAL_ERROR "the screenshot ${SCREENSHOT} is not a ${WIDTH}x${HEIGHT} rendered frame")
  endif()
endif()

if(OUTPUT_FILE)
  if(NOT EXISTS "${OUTPUT_FILE}")
    message(FATAL_ERROR "no file written at ${OUTPUT_FILE}")
  endif()
  string(REPLACE "|" ";" _wanted "${OUTPUT_LINES}")
  foreach(_regex IN LISTS _wanted)
    file(STRINGS "${OUTPUT_FILE}" _found REGEX "${_regex}" LIMIT_COUNT 1)
    if(NOT _found)
      message(FATAL_ERROR "no line of ${OUTPUT_FILE} matches: ${_regex}")
    endif()
  endforeach()
endif()
