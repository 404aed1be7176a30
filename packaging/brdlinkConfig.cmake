# CMake package of brdlink: find_package(brdlink) gives brdlink::brdlink.
# Headers are included as <orvane-tsync/brdlink.h>, <orvane-tsync/tsync.hpp>.
# Paths are taken relative to this file, so a moved prefix keeps working.
#
# libbrdlink needs the board's user library libtsync.so, which this package
# does not hold: brdlink::tsync. By default the linker finds it as
# libbrdlink's own dependency, where the system keeps it (the vendor's) or
# through LD_LIBRARY_PATH (the emulated one, under `tsyncemu exec`);
# BRDLINK_TSYNC_LIBRARY names the file where it does not.
set(BRDLINK_TSYNC_LIBRARY "" CACHE FILEPATH
    "The board's user library libtsync.so, where the linker does not find it by itself")
if(NOT TARGET brdlink::tsync)
  add_library(brdlink::tsync INTERFACE IMPORTED)
  if(BRDLINK_TSYNC_LIBRARY)
    set_target_properties(brdlink::tsync PROPERTIES INTERFACE_LINK_LIBRARIES "${BRDLINK_TSYNC_LIBRARY}")
  endif()
endif()

include("${CMAKE_CURRENT_LIST_DIR}/brdlinkTargets.cmake")
