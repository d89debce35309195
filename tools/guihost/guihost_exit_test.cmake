# brenmor_guihost's exit code after a script: one that runs an SVF file from
# the debugging tab ends with 0 when the run succeeds, with 1 after the session
# log's error when the file fails its TDO check (bit 0 of the IDCODE captured
# after reset is 1); one that calls exit ends with the code it names.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
foreach(case "pass;01;0;Info (24115): Success to execute file: " "fail;00;1;Error (24116): Fail to verify file: ")
  list(GET case 0 name)
  list(GET case 1 tdo)
  list(GET case 2 expected_rc)
  list(GET case 3 expected_line)
  file(WRITE "${WORK}/${name}.svf" "STATE RESET;\nSTATE IDLE;\nSDR 8 TDI (00) TDO (${tdo}) MASK (01);\n")
  file(WRITE "${WORK}/${name}.tcl"
       "pgmtq_frame_trigger_jtag_setup -select USB-Fennick\n"
       "pgmtq_frame_trigger_tab_selection -tab 1\n"
       "pgmtq_frame_trigger_debugging_open_chain_log -path {${WORK}/${name}.svf}\n")
  execute_process(COMMAND "${PROGRAM}" --regtest --script "${WORK}/${name}.tcl"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${name}: exit code ${rc}\n${out}${err}")
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "${name}: exit code ${rc}, ${expected_rc} expected")
  endif()
  string(FIND "${out}${err}" "${expected_line}${WORK}/${name}.svf" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: missing line: ${expected_line}${WORK}/${name}.svf")
  endif()
endforeach()

# A script's exit while a chain test runs until stopped ends with the code it
# names, the test's thread stopped first.
file(WRITE "${WORK}/exit.tcl"
     "pgmtq_frame_trigger_jtag_setup -select USB-Fennick\n"
     "pgmtq_frame_trigger_integrity_iteration_test\n"
     "pgmtq_frame_trigger_integrity_run_start\n"
     "exit 5\n")
execute_process(COMMAND "${PROGRAM}" --regtest --script "${WORK}/exit.tcl"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("exit: exit code ${rc}\n${out}${err}")
if(NOT rc EQUAL 5 OR "${out}${err}" MATCHES "Sanitizer")
  message(FATAL_ERROR "exit: exit code ${rc}, 5 expected")
endif()
