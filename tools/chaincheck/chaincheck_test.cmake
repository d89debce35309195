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
foreach(line
    "Info: Performed 5 iteration(s) of the IDCODE test"
    "Info: JTAG chain connection is good and consistent. Detected 4 device(s)"
    "Info: Device 1: "
    "Info: Device 4: ")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing line: ${line}")
  endif()
endforeach()
string(REGEX MATCHALL "Info: Device [0-9]+: [^\n]*\\(USERCODE: [^\n]*\\)" lines "${out}")
list(LENGTH lines n)
if(NOT n EQUAL 4)
  message(FATAL_ERROR "${n} device lines with a USERCODE, 4 expected")
endif()
if(NOT EXISTS "${PNG}")
  message(FATAL_ERROR "no picture written to ${PNG}")
endif()
