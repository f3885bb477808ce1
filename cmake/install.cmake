# Installation: the library with its soname links, the header, a pkg-config
# file, a CMake package (find_package(nasalert) gives nasalert::nasalert),
# the tool with its manual page, and the message catalogs.
#
# The catalogs go where the library reads them, /etc/nas/strings, when the
# install prefix is / or /usr (the appliance's own, as for its other
# configuration files), and to <prefix>/etc/nas/strings for any other
# prefix, so that an install below a prefix or DESTDIR writes nothing
# outside it. The prefix is the one of the install step (cmake --install
# --prefix). NASALERT_CATALOG_DIR, when set, chooses instead: a relative
# value below the prefix, an absolute one as it is (below DESTDIR). For a
# firmware image, install with --prefix /usr and DESTDIR=<image root>.
include(CMakePackageConfigHelpers)

set(NASALERT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nasalert)

install(TARGETS nasalert
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/nasalert.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# pkg-config: the paths are taken from where the file lies, so that an
# install below another prefix (cmake --install --prefix, DESTDIR) works.
function(nasalert_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
file(RELATIVE_PATH NASALERT_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" NASALERT_PC_TO_PREFIX "${NASALERT_PC_TO_PREFIX}")
nasalert_pc_dir(NASALERT_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
nasalert_pc_dir(NASALERT_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/nasalert.pc.in ${PROJECT_BINARY_DIR}/nasalert.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/nasalert.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# CMake package. The imported target is described by hand rather than
# exported: the library's own dependencies (libxml2, and the appliance's
# configuration store client and event log library) are private to it and
# not part of the package.
set(NASALERT_CONFIG_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(NASALERT_CONFIG_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
set(NASALERT_SONAME ${CMAKE_SHARED_LIBRARY_PREFIX}nasalert${CMAKE_SHARED_LIBRARY_SUFFIX}.1)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/nasalertConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nasalertConfig.cmake INSTALL_DESTINATION ${NASALERT_CMAKE_DIR}
  PATH_VARS NASALERT_CONFIG_LIBDIR NASALERT_CONFIG_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nasalertConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nasalertConfig.cmake ${PROJECT_BINARY_DIR}/nasalertConfigVersion.cmake
  DESTINATION ${NASALERT_CMAKE_DIR} COMPONENT development)

# The tool and its manual page
if(TARGET nasalert-cli)
  file(RELATIVE_PATH NASALERT_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(nasalert-cli PROPERTIES INSTALL_RPATH "$ORIGIN/${NASALERT_BIN_TO_LIB}")
  install(TARGETS nasalert-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/nasalert.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  # Prometheus' alerting rules for what `nasalert metrics` exports
  install(FILES ${PROJECT_SOURCE_DIR}/docs/nasalert-rules.yml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/nasalert COMPONENT runtime)
endif()

# The message catalogs, one directory per locale
if(NASALERT_CATALOG_DIR)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/strings/ DESTINATION ${NASALERT_CATALOG_DIR}
    COMPONENT runtime FILES_MATCHING PATTERN "*.txt")
else()
  # Decided when installing: the prefix may be given only then. file(INSTALL)
  # puts DESTDIR in front, as for every other destination.
  install(CODE "
    string(REGEX REPLACE \"/+$\" \"\" nasalert_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(nasalert_prefix STREQUAL \"\" OR nasalert_prefix STREQUAL \"/usr\")
      set(nasalert_catalogs /etc/nas/strings)
    else()
      set(nasalert_catalogs \"\${nasalert_prefix}/etc/nas/strings\")
    endif()
    file(INSTALL DESTINATION \"\${nasalert_catalogs}\" TYPE DIRECTORY
      FILES \"${PROJECT_SOURCE_DIR}/data/strings/\" FILES_MATCHING PATTERN \"*.txt\")"
    COMPONENT runtime)
endif()

# The stand-ins of the appliance's configuration store client and event log
# library, for a development machine that lacks the real ones: only on
# request (cmake --install BUILD --component platform-standins).
install(TARGETS xmldbc qorlog LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  COMPONENT platform-standins EXCLUDE_FROM_ALL)
