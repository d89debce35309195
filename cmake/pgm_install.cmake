# The install rules: `cmake --install <build> --prefix <dir>` lays out
#   <dir>/bin                the programs
#   <dir>/lib                the shared libraries, the Tcl package (with its
#                            pkgIndex.tcl) and breg beside the chain debugger
#   <dir>/share/brenmor      devdb (the built device database), xsd, stapl,
#                            sim (the simulated chains), samples, help
# Programs and libraries find each other through the relative RUNPATH
# $ORIGIN/../lib (libraries: $ORIGIN), and their data through
# <program folder>/../share/brenmor, so the installed tree can be moved.

# Every shared library that a target of this folder or below builds.
function(pgm_collect_shared_libraries dir out)
  set(_found)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "SHARED_LIBRARY" OR _type STREQUAL "MODULE_LIBRARY")
      list(APPEND _found ${_t})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    pgm_collect_shared_libraries("${_d}" _more)
    list(APPEND _found ${_more})
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

function(pgm_add_install_rules)
  set(_programs brenmor_convert brenmor_program brenmor_imggen jtagsetup brenmor_chaincheck brenmor_svfrun
                brenmor_guihost brenmor_programw)
  install(TARGETS ${_programs} RUNTIME DESTINATION bin)
  set_target_properties(${_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  pgm_collect_shared_libraries("${CMAKE_SOURCE_DIR}" _libraries)
  set(_shipped)
  foreach(_lib IN LISTS _libraries)
    # Test and fuzz support and example plug-ins stay in the build tree.
    if(NOT _lib MATCHES "^pgm_(test|fuzz)_support$|_example$")
      list(APPEND _shipped ${_lib})
    endif()
  endforeach()
  install(TARGETS ${_shipped} LIBRARY DESTINATION lib)
  set_target_properties(${_shipped} PROPERTIES INSTALL_RPATH "$ORIGIN" LIBRARY_OUTPUT_DIRECTORY "${PGM_LIBRARY_DIR}")
  install(FILES "$<TARGET_FILE_DIR:progtcl>/pkgIndex.tcl" DESTINATION lib)
  install(TARGETS breg RUNTIME DESTINATION lib)
  set_target_properties(breg PROPERTIES INSTALL_RPATH "$ORIGIN" RUNTIME_OUTPUT_DIRECTORY "${PGM_LIBRARY_DIR}")
  # The build tree has the installed layout (programs in bin, shipped
  # libraries in lib), so programs and shipped libraries carry their install
  # RUNPATH from the start. A RUNPATH rewritten at install time would leave
  # the build tree's one with a trailing empty entry, which makes the loader
  # search the working folder for every library.
  set_target_properties(${_programs} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PGM_PROGRAM_DIR}")
  set_target_properties(${_programs} ${_shipped} breg PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  install(DIRECTORY "${PGM_BUILT_DEVDB_DIR}/" DESTINATION share/brenmor/devdb)
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/data/xsd/" DESTINATION share/brenmor/xsd)
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/data/stapl/" DESTINATION share/brenmor/stapl)
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/data/sim/" DESTINATION share/brenmor/sim)
  install(DIRECTORY "${PGM_SAMPLE_DIR}/" DESTINATION share/brenmor/samples OPTIONAL)
endfunction()
