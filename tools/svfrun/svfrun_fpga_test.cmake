# Every SRAM FPGA of DEVICES (comma-separated), from its sample design: the converter
# device alone on a chain (CONF_DONE high), and a copy whose configuration
# scan is short of the image, or 2048 bits long, fails the file's CONF_DONE
# check: the simulated device counts the configuration bits its record gives.
include("${CMAKE_CURRENT_LIST_DIR}/svf_scan_copies.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(REPLACE "," ";" devices "${DEVICES}")
foreach(device IN LISTS devices)
  string(TOLOWER "${device}" low)
  set(svf "${WORK}/${low}.svf")
  execute_process(COMMAND "${CONVERT}" -c -n p -g 3.3 -q 10MHz "${SAMPLES}/${low}.sof" "${svf}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brenmor_convert (${low}.sof): exit code ${rc}\n${out}${err}")
  endif()
  file(WRITE "${WORK}/${low}.chain" "cable USB-Fennick USB-0\ndevice ${device}\n")
  set(ENV{BRENMOR_SIM_CHAIN} "${WORK}/${low}.chain")
  svf_scan_copies("${svf}" "${WORK}/${low}_short.svf" "${WORK}/${low}_long.svf")
  foreach(run "${svf};0" "${WORK}/${low}_short.svf;1" "${WORK}/${low}_long.svf;1")
    list(GET run 0 file)
    list(GET run 1 expected_rc)
    execute_process(COMMAND "${PROGRAM}" "${file}" --cable "USB-Fennick [USB-0]"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL expected_rc)
      message(FATAL_ERROR "${file}: exit code ${rc}, ${expected_rc} expected\n${out}${err}")
    endif()
    if(expected_rc EQUAL 1 AND NOT "${out}${err}" MATCHES "Fail to verify file: ")
      message(FATAL_ERROR "${file}: no failed verification\n${out}${err}")
    endif()
  endforeach()
endforeach()

# FPGAs of MAILBOX_DEVICES (comma-separated) take their configuration through
# the configuration mailbox their records give: the SVF configures the
# device alone on a chain.
string(REPLACE "," ";" mailbox_devices "${MAILBOX_DEVICES}")
foreach(device IN LISTS mailbox_devices)
  string(TOLOWER "${device}" low)
  set(svf "${WORK}/${low}.svf")
  execute_process(COMMAND "${CONVERT}" -c -n p -g 3.3 -q 10MHz "${SAMPLES}/${low}.sof" "${svf}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brenmor_convert (${low}.sof): exit code ${rc}\n${out}${err}")
  endif()
  file(WRITE "${WORK}/${low}.chain" "cable USB-Fennick USB-0\ndevice ${device}\n")
  set(ENV{BRENMOR_SIM_CHAIN} "${WORK}/${low}.chain")
  execute_process(COMMAND "${PROGRAM}" "${svf}" --cable "USB-Fennick [USB-0]"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" MATCHES "Success to execute file: ")
    message(FATAL_ERROR "${svf}: exit code ${rc}, 0 expected\n${out}${err}")
  endif()
endforeach()

# FPGAs of SAME_AS_RBF (comma-separated), whose frames take nothing that a
# programming bitstream changes: the SVF's configuration data are the bytes
# of the raw binary file. DEVICE:N compares from byte N on, behind an option
# frame of N bytes whose count and CONF_DONE checks a programming bitstream
# changes.
string(REPLACE "," ";" same_devices "${SAME_AS_RBF}")
foreach(entry IN LISTS same_devices)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 device)
  set(first 0)
  list(LENGTH entry n)
  if(n GREATER 1)
    list(GET entry 1 first)
  endif()
  string(TOLOWER "${device}" low)
  execute_process(COMMAND "${CONVERT}" -c "${SAMPLES}/${low}.sof" "${WORK}/${low}.rbf"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brenmor_convert (${low}.rbf): exit code ${rc}\n${out}${err}")
  endif()
  execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/svf_scan_data.py" "${WORK}/${low}.svf" "${WORK}/${low}.rbf" ${first}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${low}: the SVF's data are not the raw binary file's\n${out}${err}")
  endif()
endforeach()
