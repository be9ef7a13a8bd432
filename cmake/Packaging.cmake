# `make package`: the Debian packages <name>_<version>_<arch>.deb of the installed tree under
# /usr. Their dependencies on other packages come from dpkg-shlibdeps.
find_program(DPKG_COMMAND dpkg)
if(NOT DPKG_COMMAND)
  return()
endif()
execute_process(COMMAND ${DPKG_COMMAND} --print-architecture
  OUTPUT_VARIABLE ORBIMUX_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)

# Four packages, one per CPack component:
#   orbimux               the programs, the daemon, drivers, plug-ins, units, manual pages
#   liborbimux-platform0  the shared platform library (component platform)
#   orbimux-dev           SDK headers, the .so link, pkg-config and CMake files (component dev)
#   orbimux-tools         the simulators gpssim and modemsim (component tools)
# Each has its doc folder with the copyright and the changelog, and a lintian overrides file
# when lintian says something the package keeps on purpose (packaging/lintian/, each with its
# reason). Up to 0.1.0 everything was in orbimux: the packages that now hold its files replace
# it (Replaces and Breaks orbimux << 0.2.0~).
# Each description's first line is its synopsis (CPack takes it when no summary is set).
set(ORBIMUX_PACKAGES orbimux platform:liborbimux-platform0 dev:orbimux-dev tools:orbimux-tools)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
  ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
set(components)
foreach(entry ${ORBIMUX_PACKAGES})
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry -1 package)
  list(APPEND components ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  set(overrides ${PROJECT_SOURCE_DIR}/packaging/lintian/${package})
  if(EXISTS ${overrides})
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
      COMPONENT ${component})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_PACKAGE_NAME orbimux)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orbimux team")
set(CPACK_PACKAGE_CONTACT "Orbimux team <team@orbimux.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ORBIMUX_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The platform library is in another package of the same build: dpkg-shlibdeps finds it in the
# build tree, and orbimux depends on liborbimux-platform0 by name below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(ORBIMUX_OLD_PACKAGE "orbimux (<< 0.2.0~)")
set(same "(= ${PROJECT_VERSION})")

set(about
"Orbimux reads NMEA 0183 from one GPS input (a serial receiver, a remote
GSM+GPS unit dialled through a modem, a replayed log or UDP), checks every
sentence's checksum and writes every valid one into Tethrix, a virtual serial
port that any number of programs open at once. Linux programs reach it as a
tty or as NMEA over TCP.")
set(CPACK_DEBIAN_ORBIMUX_DESCRIPTION "GPS serial port multiplexer with a virtual port
${about}

It also logs NMEA, forwards fixes over UDP, shows a status screen and hosts
plug-ins; its interface is in Spanish.

This package holds the tray program, devctl, the device manager with its
drivers and systemd units, and the plug-ins.")
set(CPACK_DEBIAN_ORBIMUX_PACKAGE_SECTION utils)
# The platform library is started in the same version as the programs; the Spanish texts of
# Qt's own dialogs come from the Qt translations.
set(CPACK_DEBIAN_ORBIMUX_PACKAGE_DEPENDS "liborbimux-platform0 ${same}")
set(CPACK_DEBIAN_ORBIMUX_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_ORBIMUX_PACKAGE_SUGGESTS "orbimux-tools, orbimux-dev")
# postinst makes the system-wide service's user and folders, postrm purges its folders.
set(CPACK_DEBIAN_ORBIMUX_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst
  ${PROJECT_SOURCE_DIR}/packaging/postrm)

set(CPACK_DEBIAN_PLATFORM_DESCRIPTION "Orbimux platform library
${about}

This package holds the shared platform library that the programs, the
device manager, the drivers and the plug-ins use.")
set(CPACK_DEBIAN_PLATFORM_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_BREAKS "${ORBIMUX_OLD_PACKAGE}")
set(CPACK_DEBIAN_PLATFORM_PACKAGE_REPLACES "${ORBIMUX_OLD_PACKAGE}")
# ldconfig runs from the trigger (CPack adds its own ldconfig calls to postinst and postrm).
set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)

set(CPACK_DEBIAN_DEV_DESCRIPTION "Orbimux plug-in SDK
${about}

This package holds what a plug-in is built with: the SDK and platform
headers, the development link of the platform library, a pkg-config file,
a CMake package, the authors' guide and two example plug-ins.")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE ${ORBIMUX_DEB_ARCH})
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "liborbimux-platform0 ${same}")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "orbimux")
set(CPACK_DEBIAN_DEV_PACKAGE_BREAKS "${ORBIMUX_OLD_PACKAGE}")
set(CPACK_DEBIAN_DEV_PACKAGE_REPLACES "${ORBIMUX_OLD_PACKAGE}")

set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Orbimux simulators of a GPS receiver and a modem
${about}

This package holds gpssim, a simulated NMEA receiver on a pty, and
modemsim, a simulated modem with a remote GSM+GPS unit behind it, for
trying Orbimux without hardware.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "orbimux")
set(CPACK_DEBIAN_TOOLS_PACKAGE_BREAKS "${ORBIMUX_OLD_PACKAGE}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_REPLACES "${ORBIMUX_OLD_PACKAGE}")
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
