# Runs brenmor_chaincheck on the chain debugger's sample chain for five
# iterations and checks the report lines, the exit code and the picture.
file(REMOVE "${PNG}")
set(ENV{BRENMOR_SIM_CHAIN} "${CHAIN}")
execute_process(COMMAND "${PROGRAM}" --cable USB-Fennick --iterations 5 --png "${PNG}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit code ${rc}")
endif()
# A good run prints nothing on standard error: no toolkit lines, and no table
# of the sanitizer's expected leak suppressions.
if(NOT err STREQUAL "")
  message(FATAL_ERROR "standard error of a good run is not empty:\n${err}")
endif()
foreach(line
    "Info (24115): Performed 5 iteration(s) of the IDCODE test"
    "Info (24115): JTAG chain connection is good and consistent. Detected 4 device(s)"
    "Info (24115): Device 1: "
    "Info (24115): Device 4: "
    "Info (24112): Chain picture written to ")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing line: ${line}")
  endif()
endforeach()
string(REGEX MATCHALL "Info \\(24115\\): Device [0-9]+: [^\n]*\\(USERCODE: [^\n]*\\)" lines "${out}")
list(LENGTH lines n)
if(NOT n EQUAL 4)
  message(FATAL_ERROR "${n} device lines with a USERCODE, 4 expected")
endif()
if(NOT EXISTS "${PNG}")
  message(FATAL_ERROR "no picture written to ${PNG}")
endif()
# Every line in the one message form, nothing from the toolkit.
# (standard output: a sanitized build adds its own report to standard error)
string(REPLACE ";" "," _text "${out}")  # a list item per line, whatever the line holds
string(REGEX MATCHALL "[^\n]+" _lines "${_text}")
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^(Info|Warning|Error) \\([0-9]+\\): ")
    message(FATAL_ERROR "a line out of the message form: ${_line}")
  endif()
endforeach()
# A picture into a missing folder is refused with its cause; no folder is made.
get_filename_component(_dir "${PNG}" DIRECTORY)
set(_missing "${_dir}/chaincheck-no-such-folder")
file(REMOVE_RECURSE "${_missing}")
execute_process(COMMAND "${PROGRAM}" --cable USB-Fennick --png "${_missing}/x.png"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "Error \\(24111\\): Can't write file [^\n]*x.png: No such file or directory")
  message(FATAL_ERROR "a missing folder: exit code ${rc}\n${out}${err}")
endif()
if(EXISTS "${_missing}" OR out MATCHES "written to")
  message(FATAL_ERROR "the missing folder was made or success was reported\n${out}")
endif()
# An unknown cable names what is attached.
execute_process(COMMAND "${PROGRAM}" --cable NoSuchCable RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "Error \\(24109\\): There is no cable NoSuchCable. Cables attached: USB-Fennick")
  message(FATAL_ERROR "an unknown cable: exit code ${rc}\n${out}${err}")
endif()
# A chain longer than the server reads leaves the session log empty; the run
# fails with an error that names the cable and the cause.
set(_long "${_dir}/chaincheck-long.chain")
set(_text "cable USB-Fennick USB-0\n")
foreach(_i RANGE 1 1024)
  string(APPEND _text "device OLV74\n")
endforeach()
file(WRITE "${_long}" "${_text}")
set(ENV{BRENMOR_SIM_CHAIN} "${_long}")
execute_process(COMMAND "${PROGRAM}" --cable USB-Fennick RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE "${_long}")
if(NOT rc EQUAL 1 OR NOT err MATCHES "Error \\(24110\\): Cable USB-Fennick cannot be used: [a-z]")
  message(FATAL_ERROR "a chain too long to read: exit code ${rc}\n${out}${err}")
endif()
# A device whose IDCODE capture changes after the chain was read: the
# chain is uncertain, and the exit code 1 follows an error naming the cause.
set(_changing "${_dir}/chaincheck-changing.chain")
file(WRITE "${_changing}" "cable USB-Fennick USB-0\ndevice ORB140 idcode_change=2:0x12345679\n")
set(ENV{BRENMOR_SIM_CHAIN} "${_changing}")
execute_process(COMMAND "${PROGRAM}" --cable USB-Fennick --iterations 3
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE "${_changing}")
if(NOT rc EQUAL 1 OR NOT err MATCHES "Warning \\(24117\\): Uncertain JTAG chain"
   OR NOT err MATCHES "Error \\(24110\\): Cable USB-Fennick cannot be used: its chain is uncertain")
  message(FATAL_ERROR "an uncertain chain: exit code ${rc}\n${out}${err}")
endif()
