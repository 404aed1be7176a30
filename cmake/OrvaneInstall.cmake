# Installing programs: the program itself in the private program directory,
# and a relative link to it in PREFIX/bin, so the prefix stays movable and
# the program's RUNPATH $ORIGIN/../lib still names the private libraries
# (the loader takes $ORIGIN from the program's real path, not the link's).
#
#   orvane_install_programs(COMPONENT runtime|emulator TARGETS target...)
function(orvane_install_programs)
  cmake_parse_arguments(P "" "COMPONENT" "TARGETS" ${ARGN})
  install(TARGETS ${P_TARGETS} RUNTIME DESTINATION ${ORVANE_INSTALL_PROGRAMDIR} COMPONENT ${P_COMPONENT})
  file(RELATIVE_PATH to_programs /${CMAKE_INSTALL_BINDIR} /${ORVANE_INSTALL_PROGRAMDIR})
  foreach(target IN LISTS P_TARGETS)
    set(link ${PROJECT_BINARY_DIR}/install-links/${target})
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install-links)
    file(CREATE_LINK ${to_programs}/${target} ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${P_COMPONENT})
  endforeach()
endfunction()

# Targets that load the emulated libtsync.so themselves, through their
# RUNPATH (the tests, so that brdlink finds it loaded; a fuzzer and a bench
# of the board tools): the programs' RUNPATH (CMAKE_INSTALL_RPATH) and the
# emulator's directory, and the library linked even where nothing calls it.
function(orvane_load_emulated_board)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_RPATH}:$ORIGIN/../emulator")
    target_link_options(${target} PRIVATE LINKER:--no-as-needed)
    target_link_libraries(${target} PRIVATE tsync)
  endforeach()
endfunction()
