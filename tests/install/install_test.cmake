# Installs BUILD into WORK/a, moves it to WORK/b, then from WORK/b: reads a
# programming file with brenmor_convert -i, writes a STAPL file, configures
# the FPGA of the demo chain, and checks that no program or library names the
# build tree in its RUNPATH or has an empty entry there.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/a"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install: exit code ${rc}\n${err}")
endif()
file(RENAME "${WORK}/a" "${WORK}/b")
set(P "${WORK}/b")
# Nothing found through the build tree or the source tree.
set(ENV{BRENMOR_CONFIG_DIR} "${WORK}/config")
foreach(_v BRENMOR_DEVDB_DIR BRENMOR_DATA_DIR BRENMOR_HELP_DIR BRENMOR_INI LD_LIBRARY_PATH)
  unset(ENV{${_v}})
endforeach()
foreach(_p brenmor_convert brenmor_program brenmor_imggen jtagsetup brenmor_chaincheck brenmor_svfrun
           brenmor_guihost brenmor_programw)
  if(NOT EXISTS "${P}/bin/${_p}")
    message(FATAL_ERROR "${_p} was not installed")
  endif()
endforeach()
execute_process(COMMAND readelf -d "${P}/bin/brenmor_convert" "${P}/lib/libprogio.so"
                OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(rc EQUAL 0 AND dyn MATCHES "path: \\[[^]\n]*${BUILD}")
  message(FATAL_ERROR "a RUNPATH names the build tree\n${dyn}")
endif()

function(run expected)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL expected)
    message(FATAL_ERROR "${ARGN}: exit code ${rc}, ${expected} expected\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Start-up: the libraries a conversion loads link neither the XML library
# nor the cryptographic one (both load on first use), and the layers are one
# library.
execute_process(COMMAND readelf -d "${P}/bin/brenmor_convert" "${P}/lib/libprogio.so" "${P}/lib/libpgm_platform.so"
                OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR dyn MATCHES "NEEDED[^\n]*(xerces|libcrypto|libcore_|libprog_|libjtag_)")
  message(FATAL_ERROR "brenmor_convert links a library it should load on first use, or a layer of its own\n${dyn}")
endif()

run(0 "${P}/bin/brenmor_convert" --help)
if(NOT out MATCHES "--convert")
  message(FATAL_ERROR "the installed help was not found\n${out}")
endif()
run(0 "${P}/bin/brenmor_convert" -c -d KRD2P20 "${P}/share/brenmor/samples/orb140.sof" "${WORK}/orb140.pof")
run(0 "${P}/bin/brenmor_convert" -i "${WORK}/orb140.pof")
if(NOT out MATCHES "KRD2P20")
  message(FATAL_ERROR "brenmor_convert -i does not name the device\n${out}")
endif()
# The STAPL writer finds its templates in the moved prefix's share folder.
run(0 "${P}/bin/brenmor_convert" -c -n p -g 3.3 -q 10MHz "${P}/share/brenmor/samples/orb140.sof" "${WORK}/orb140.jam")
# An empty RUNPATH entry would make the loader search the working folder:
# neither the installed programs nor the build tree's carry one.
execute_process(COMMAND readelf -d "${P}/bin/brenmor_convert" "${BUILD}/bin/brenmor_convert" "${BUILD}/lib/libpgm_platform.so"
                OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR dyn MATCHES "path: \\[(:|[^]\n]*::|[^]\n]*:\\])")
  message(FATAL_ERROR "a RUNPATH has an empty entry\n${dyn}")
endif()
# A conversion setup file is XML: its reader, in the XML reader module beside
# the libraries, is found in the moved prefix and reports where the text
# breaks off.
file(WRITE "${WORK}/broken.cof" "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n<cof>\n<eprom_name>\n")
execute_process(COMMAND "${P}/bin/brenmor_convert" -c "${WORK}/broken.cof" WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT "${out}${err}" MATCHES "Error in file [^\n]*broken.cof at line [0-9]+")
  message(FATAL_ERROR "the XML reader of the moved prefix did not read the setup file: exit code ${rc}\n${out}${err}")
endif()
set(ENV{BRENMOR_SIM_CHAIN} "${P}/share/brenmor/sim/demo.chain")
# (not through run(): the operation's semicolon would split the argument)
execute_process(COMMAND "${P}/bin/brenmor_program" -c USB-Fennick -m JTAG -o "P;${P}/share/brenmor/samples/orb140.sof"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Successfully performed operation")
  message(FATAL_ERROR "brenmor_program from the moved prefix: exit code ${rc}\n${out}${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
