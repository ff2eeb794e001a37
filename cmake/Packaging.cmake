# `cmake --install` of the two programs and their documentation, and the
# Debian package that holds them (./velmo package runs CPack on the release
# tree). The audio engine ships as the npm package in sonavel/js instead.
include(GNUInstallDirs)

set(VELMO_PROGRAMS "")
foreach(program rostrel calendry)
  if(TARGET ${program})
    list(APPEND VELMO_PROGRAMS ${program})
  endif()
endforeach()
if(NOT VELMO_PROGRAMS)
  return()
endif()

install(TARGETS ${VELMO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/architecture.md docs/bridge.md docs/calendry.md docs/world-format.md
  docs/desktop-accessibility.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Installs `source` compressed as Debian wants the changelog and manual pages:
# best compression, no name or time stamp in the header (reproducible).
function(velmo_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(gzipped ${CMAKE_BINARY_DIR}/gzipped/${name}.gz)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/gzipped)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9 -n -c ${source}
    OUTPUT_FILE ${gzipped} COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${gzipped} DESTINATION ${destination})
endfunction()

velmo_install_gzipped(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${CMAKE_INSTALL_DOCDIR})
foreach(program IN LISTS VELMO_PROGRAMS)
  velmo_install_gzipped(${PROJECT_SOURCE_DIR}/docs/man/${program}.1 ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# Installing or packaging takes what was built; it never builds the tests and
# benchmarks of the tree on its own.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VENDOR "Velmo")
set(CPACK_PACKAGE_CONTACT "Velmo native team <native@velmo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Meeting watcher (rostrel) and calendar reader (calendry) for the Velmo host")
# The body only: CPack puts the summary on the first line itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "rostrel watches Google Meet, Microsoft Teams and Zoom calls through the
accessibility interface and reports joins, roster, speakers and mute state
to the host's bridge as JSON over a WebSocket. calendry prints the local
calendars and events, with attendees and meeting links, as one JSON document.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Depends line: the Debian packages of the libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# rostrel reads the desktop through the accessibility bus that package runs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core")
set(CPACK_STRIP_FILES ON)
include(CPack)
