# Writes the SVF file of the largest device (ORB288, a configuration scan of
# about 269 Mbit) and plays it on its cable of svf.chain: the scan is within
# the runner's limit and the FPGA configures.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CONVERT}" -c -n p -g 3.3 -q 10MHz "${SOF}" "${WORK}/orb288.svf"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "brenmor_convert: exit code ${rc}\n${out}${err}")
endif()
set(ENV{BRENMOR_SIM_CHAIN} "${CHAIN}")
execute_process(COMMAND "${PROGRAM}" "${WORK}/orb288.svf" --cable "USB-Fennick [USB-2]"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
file(REMOVE_RECURSE "${WORK}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "brenmor_svfrun: exit code ${rc}")
endif()
string(FIND "${out}" "Success to execute file: " at)
if(at EQUAL -1)
  message(FATAL_ERROR "no success line")
endif()
