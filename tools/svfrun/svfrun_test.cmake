# Writes orb140.svf with the convert program and runs it on both cables of
# svf.chain: the first configures its FPGA, the second keeps CONF_DONE low
# and fails the file's check.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CONVERT}" -c -n p -g 3.3 -q 10MHz "${SOF}" "${WORK}/orb140.svf"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "brenmor_convert: exit code ${rc}\n${out}${err}")
endif()
set(ENV{BRENMOR_SIM_CHAIN} "${CHAIN}")
foreach(run "USB-0;0;Info (24115): Success to execute file: " "USB-1;1;Error (24116): Fail to verify file: ")
  list(GET run 0 port)
  list(GET run 1 expected_rc)
  list(GET run 2 expected_line)
  execute_process(COMMAND "${PROGRAM}" "${WORK}/orb140.svf" --cable "USB-Fennick [${port}]"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${port}:\n${out}${err}")
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "${port}: exit code ${rc}, ${expected_rc} expected")
  endif()
  foreach(line "Info (24115): Parsing Progress: 100 %" "${expected_line}${WORK}/orb140.svf" "Info (24115): Total time is: ")
    string(FIND "${out}${err}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${port}: missing line: ${line}")
    endif()
  endforeach()
  if(expected_rc EQUAL 0)
    string(FIND "${out}" "Info (24115): Execution progress: 100 %" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${port}: no 100 % of the execution")
    endif()
  endif()
endforeach()
# Every line in the one message form; a missing file is named with its cause.
# (standard output: a sanitized build adds its own report to standard error)
string(REPLACE ";" "," _text "${out}")  # a list item per line, whatever the line holds
string(REGEX MATCHALL "[^\n]+" _lines "${_text}")
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^(Info|Warning|Error) \\([0-9]+\\): ")
    message(FATAL_ERROR "a line out of the message form: ${_line}")
  endif()
endforeach()
execute_process(COMMAND "${PROGRAM}" "${WORK}/nosuch.svf" --cable "USB-Fennick [USB-0]"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "Error \\(24119\\): Can't read file [^\n]*nosuch.svf: No such file or directory")
  message(FATAL_ERROR "a missing file: exit code ${rc}\n${out}${err}")
endif()
# A name that several cables of the chain share is refused as such.
execute_process(COMMAND "${PROGRAM}" "${WORK}/orb140.svf" --cable "USB-Fennick"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "Error \\(24118\\): More than one cable matches USB-Fennick. Cables attached: USB-Fennick \\[USB-0\\]")
  message(FATAL_ERROR "a cable name that several cables share: exit code ${rc}\n${out}${err}")
endif()

# Runs the program on USB-0 and expects exit code rc and the given text.
function(expect_run name file rc text)
  execute_process(COMMAND "${PROGRAM}" "${file}" --cable "USB-Fennick [USB-0]"
                  RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${name}:\n${out}${err}")
  if(NOT got EQUAL rc)
    message(FATAL_ERROR "${name}: exit code ${got}, ${rc} expected")
  endif()
  string(FIND "${out}${err}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: missing text: ${text}")
  endif()
endfunction()

# A folder is named with its cause.
expect_run(folder "${WORK}" 1 "Can't read file ${WORK}: it is a folder")

# A truncated copy fails its parse (its last statement is open) instead of
# running as a success.
file(READ "${WORK}/orb140.svf" head LIMIT 11000)
file(WRITE "${WORK}/cut.svf" "${head}")
expect_run(truncated "${WORK}/cut.svf" 1 "Fail to parse file: ${WORK}/cut.svf")

# The configuration scan (the longest SDR) short of its image, and 2048 bits
# long: the FPGA counts the bits its record expects and keeps CONF_DONE low,
# so the file's CONF_DONE check fails.
include("${CMAKE_CURRENT_LIST_DIR}/svf_scan_copies.cmake")
svf_scan_copies("${WORK}/orb140.svf" "${WORK}/short.svf" "${WORK}/long.svf")
expect_run(short "${WORK}/short.svf" 1 "Fail to verify file: ${WORK}/short.svf")
expect_run(long "${WORK}/long.svf" 1 "Fail to verify file: ${WORK}/long.svf")

# SIGINT stops a long run: the stop is reported and the exit code is 130.
# (SIGINT set back to its default: a shell's background job starts with it
# ignored, which the program keeps.)
string(REPEAT "RUNTEST 4000000000 TCK;\n" 200 clocks)
file(WRITE "${WORK}/long_run.svf" "${clocks}")
execute_process(
  COMMAND sh -c "env --default-signal=INT \"$0\" \"$1\" --cable 'USB-Fennick [USB-0]' > \"$2\" 2>&1 & pid=$!
                 i=0
                 while [ $i -lt 600 ] && ! grep -q 'Executing file' \"$2\"; do sleep 0.1; i=$((i+1)); done
                 kill -INT $pid
                 wait $pid
                 echo \"rc=$?\""
          "${PROGRAM}" "${WORK}/long_run.svf" "${WORK}/signal.log"
  OUTPUT_VARIABLE rc_line)
file(READ "${WORK}/signal.log" log)
message("signal:\n${log}${rc_line}")
if(NOT rc_line MATCHES "rc=130")
  message(FATAL_ERROR "signal: ${rc_line}, rc=130 expected")
endif()
foreach(line "stopped by user" "Stopped by SIGINT")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "signal: missing line: ${line}")
  endif()
endforeach()

# The converter's SVF of a flash-based FPGA's flash image plays on the
# simulated device: its feature-row read (0x80005) finds the family's word.
execute_process(COMMAND "${CONVERT}" -c -n p -g 3.3 -q 10MHz "${KLD_POF}" "${WORK}/kldc22.svf"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "brenmor_convert (kldc22.pof): exit code ${rc}\n${out}${err}")
endif()
execute_process(COMMAND "${PROGRAM}" "${WORK}/kldc22.svf" --cable "USB-Fennick [USB-3]"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("kldc22:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kldc22: exit code ${rc}, 0 expected")
endif()

# A file the player does not take (a line of 300 characters or more) fails
# with an error line that names the cause, not with the log's warning only.
string(REPEAT "F" 320 _digits)
file(WRITE "${WORK}/long_line.svf" "SIR 10 TDI (006);\nSDR 1280 TDI (${_digits});\n")
expect_run(long_line "${WORK}/long_line.svf" 1
           "Error (24119): Can't read file ${WORK}/long_line.svf: the player takes no empty file, no line of 300")
