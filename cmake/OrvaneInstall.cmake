# What the package installs and into which of its packages. Each Debian
# package of debian/control is a CMake install component of the same name,
# filled by `cmake --install --component PACKAGE` (debian/rules).
set(ORVANE_PROGRAM_LIST ${PROJECT_SOURCE_DIR}/cmake/programs.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${ORVANE_PROGRAM_LIST} ${PROJECT_SOURCE_DIR}/debian/control)
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/control ORVANE_PACKAGES REGEX "^Package: ")
list(TRANSFORM ORVANE_PACKAGES REPLACE "^Package: *" "")

# The programs and the package of each, from cmake/programs.txt:
# ORVANE_PROGRAMS and ORVANE_PACKAGE_OF_<program>.
file(STRINGS ${ORVANE_PROGRAM_LIST} program_lines REGEX "^[^#]")
set(ORVANE_PROGRAMS)
foreach(line IN LISTS program_lines)
  if(NOT line MATCHES "^([a-z0-9_-]+)[ \t]+([a-z0-9.+-]+)[ \t]*$")
    message(FATAL_ERROR "cmake/programs.txt: not a program and its package: '${line}'")
  endif()
  set(program ${CMAKE_MATCH_1})
  set(package ${CMAKE_MATCH_2})
  if(NOT package IN_LIST ORVANE_PACKAGES)
    message(FATAL_ERROR "cmake/programs.txt: ${program}: ${package} is no package of debian/control")
  endif()
  list(APPEND ORVANE_PROGRAMS ${program})
  set(ORVANE_PACKAGE_OF_${program} ${package})
endforeach()
unset(program_lines)
unset(program)
unset(package)

# The packages this build fills: against the vendor's library, no emulator.
if(ORVANE_TSYNC_LIBRARY)
  list(REMOVE_ITEM ORVANE_PACKAGES orvane-tsync-emulator)
endif()

# Installs every program of the list that this build has: the program itself
# in the private program directory, and a relative link to it in PREFIX/bin,
# so the prefix stays movable and the program's RUNPATH $ORIGIN/../lib still
# names the private libraries (the loader takes $ORIGIN from the program's
# real path, not the link's). A program that is a script is a target whose
# property ORVANE_SCRIPT names the file. Called once the programs'
# directories are added.
function(orvane_install_programs)
  if(ARGN)
    message(FATAL_ERROR "orvane_install_programs(${ARGN}): a program is installed by naming it in cmake/programs.txt")
  endif()
  file(RELATIVE_PATH to_programs /${CMAKE_INSTALL_BINDIR} /${ORVANE_INSTALL_PROGRAMDIR})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install-links)
  foreach(program IN LISTS ORVANE_PROGRAMS)
    set(package ${ORVANE_PACKAGE_OF_${program}})
    if(NOT package IN_LIST ORVANE_PACKAGES)
      continue()
    endif()
    if(NOT TARGET ${program})
      message(FATAL_ERROR "cmake/programs.txt names ${program}, which no directory builds")
    endif()
    get_target_property(script ${program} ORVANE_SCRIPT)
    if(script)
      install(PROGRAMS ${script} DESTINATION ${ORVANE_INSTALL_PROGRAMDIR} COMPONENT ${package})
    else()
      install(TARGETS ${program} RUNTIME DESTINATION ${ORVANE_INSTALL_PROGRAMDIR} COMPONENT ${package})
    endif()
    set(link ${PROJECT_BINARY_DIR}/install-links/${program})
    file(CREATE_LINK ${to_programs}/${program} ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${package})
  endforeach()
endfunction()

# The list as a C++ header: orvane::listed_programs, each with its package.
function(orvane_write_program_header path)
  set(ORVANE_PROGRAM_ROWS)
  foreach(program IN LISTS ORVANE_PROGRAMS)
    string(APPEND ORVANE_PROGRAM_ROWS "    listed_program{\"${program}\", \"${ORVANE_PACKAGE_OF_${program}}\"},\n")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/orvane_programs.hpp.in ${path} @ONLY)
endfunction()

# Every install component is a package, so that nothing installed is left
# out of the Debian packages. Called after the last install().
function(orvane_check_install_components)
  get_cmake_property(components COMPONENTS)
  foreach(component IN LISTS components)
    if(NOT component IN_LIST ORVANE_PACKAGES)
      message(FATAL_ERROR "install component '${component}' is no package of debian/control (${ORVANE_PACKAGES})")
    endif()
  endforeach()
endfunction()

# Targets that load the emulated libtsync.so themselves, through their
# RUNPATH (the tests, so that brdlink finds it loaded; the bench of a
# board call): the programs' RUNPATH (CMAKE_INSTALL_RPATH)
# and the emulator's directory, and the library linked even where nothing
# calls it.
function(orvane_load_emulated_board)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_RPATH}:$ORIGIN/../emulator")
    target_link_options(${target} PRIVATE LINKER:--no-as-needed)
    target_link_libraries(${target} PRIVATE libtsync)
  endforeach()
endfunction()
