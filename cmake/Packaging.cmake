# `make package`: one Debian package, orbimux_<version>_<arch>.deb, of the installed tree
# under /usr. Its dependencies come from dpkg-shlibdeps.
find_program(DPKG_COMMAND dpkg)
if(NOT DPKG_COMMAND)
  return()
endif()
execute_process(COMMAND ${DPKG_COMMAND} --print-architecture
  OUTPUT_VARIABLE ORBIMUX_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)

# What Debian wants in every package's doc folder: the copyright and a compressed changelog.
set(ORBIMUX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/orbimux)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
  ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
  ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${ORBIMUX_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orbimux)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orbimux team")
set(CPACK_PACKAGE_CONTACT "Orbimux team <team@orbimux.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GPS serial port multiplexer with a virtual port")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Orbimux reads NMEA 0183 from one GPS input (a serial receiver, a remote
GSM+GPS unit dialled through a modem, a replayed log or UDP), checks every
sentence's checksum and writes every valid one into Tethrix, a virtual serial
port that any number of programs open at once. Linux programs reach it as a
tty or as NMEA over TCP. It also logs NMEA, forwards fixes over UDP, shows a
status screen and hosts plug-ins; its interface is in Spanish.

The package holds the tray program, its device manager with systemd user
units, the command-line tools and simulators, and the plug-in SDK.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ORBIMUX_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# ldconfig runs from the trigger (CPack adds its own ldconfig calls to postinst and postrm).
# postinst makes the system-wide service's user and folders.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers
  ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
