# The installed layout on Linux, in two components:
#   runtime:     the descreen command, libhtone32.so.0, libkvzblur.so.0,
#                libhtonejob.so.0 and libdescreenmeasure.so.0 (each a link to
#                its .so.0.1), the man page;
#   development: the three headers, the plain .so links, descreen.pc and
#                descreen-job.pc, and the CMake package
#                (find_package(descreen): descreen::htone32,
#                descreen::kvzblur, descreen::htonejob, descreen::descreenmeasure,
#                descreen::descreen).
# The filter and the blur component go into the same folder: the filter finds
# the component there, by its SONAME, through its runpath of its own folder.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DESCREEN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/descreen)
set(DESCREEN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# Hosts include <htone32.h> and <htone_job.h> (through the pkg-config
# modules or the imported targets) or <descreen/htone32.h> and
# <descreen/htone_job.h>. The job library needs no blur component beside it.
set(DESCREEN_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/descreen)

install(TARGETS htone32 kvzblur htonejob EXPORT descreenTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${DESCREEN_HEADER_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/filter/htone32.h ${CMAKE_SOURCE_DIR}/filter/htone_job.h
  DESTINATION ${DESCREEN_HEADER_DIR} COMPONENT development)
# The screen measurer's library and its header (<screen_measure.h>).
if(TARGET descreenmeasure)
  install(TARGETS descreenmeasure EXPORT descreenTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    INCLUDES DESTINATION ${DESCREEN_HEADER_DIR})
  install(FILES ${CMAKE_SOURCE_DIR}/measure/screen_measure.h DESTINATION ${DESCREEN_HEADER_DIR} COMPONENT development)
endif()

if(TARGET descreen)
  # The command finds the libraries from bin/ in lib/ (lib/<triplet>/ on a
  # Debian prefix), wherever the prefix is.
  file(RELATIVE_PATH descreen_bin_to_lib
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(descreen PROPERTIES INSTALL_RPATH "\$ORIGIN/${descreen_bin_to_lib}")
  install(TARGETS descreen EXPORT descreenTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/descreen.1.in ${CMAKE_BINARY_DIR}/packaging/descreen.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/descreen.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

install(EXPORT descreenTargets NAMESPACE descreen:: DESTINATION ${DESCREEN_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/packaging/descreenConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/descreenConfig.cmake INSTALL_DESTINATION ${DESCREEN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/descreenConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/descreenConfig.cmake ${CMAKE_BINARY_DIR}/packaging/descreenConfigVersion.cmake
  DESTINATION ${DESCREEN_CMAKE_DIR} COMPONENT development)

# descreen.pc and descreen-job.pc name the prefix given at install time
# (cmake --install --prefix), so they are written then, not at configure
# time.
install(CODE "
  set(DESCREEN_VERSION \"${PROJECT_VERSION}\")
  set(DESCREEN_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(DESCREEN_INCLUDEDIR \"${DESCREEN_HEADER_DIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/descreen.pc.in\" \"${CMAKE_BINARY_DIR}/packaging/descreen.pc\" @ONLY)
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/descreen-job.pc.in\" \"${CMAKE_BINARY_DIR}/packaging/descreen-job.pc\"
    @ONLY)
" COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/packaging/descreen.pc ${CMAKE_BINARY_DIR}/packaging/descreen-job.pc
  DESTINATION ${DESCREEN_PKGCONFIG_DIR} COMPONENT development)
