# cmake -P script: install BUILD_DIR into WORK_DIR/stage and build consumers.
set(prefix /opt/nasalert)
set(stage ${WORK_DIR}/stage)
set(root ${stage}${prefix})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/check_installed.cmake)

# ---- Install, with the platform stand-ins the library needs at run time ----
run(${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -E env DESTDIR=${stage}
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component platform-standins)

if(CATALOG_DIR STREQUAL "")
  set(catalogs ${root}/etc/nas/strings)
elseif(IS_ABSOLUTE "${CATALOG_DIR}")
  set(catalogs ${stage}${CATALOG_DIR})
else()
  set(catalogs ${root}/${CATALOG_DIR})
endif()
set(rules share/nasalert/nasalert-rules.yml)
nasalert_check_files()

# ---- Where the catalogs go by default ----
if(CATALOG_DIR STREQUAL "")
  # The appliance's own prefix puts them where the library reads them,
  # below DESTDIR.
  set(image ${WORK_DIR}/image)
  run(${CMAKE_COMMAND} -E env DESTDIR=${image} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
      --component runtime)
  if(NOT EXISTS ${image}/etc/nas/strings/en_US/alertmessages.txt)
    message(FATAL_ERROR "prefix /usr: catalogs not in <DESTDIR>/etc/nas/strings")
  endif()
  # Any other prefix: nothing is written outside it. (Below a DESTDIR of
  # its own, so that a fault here cannot write into the real /etc; the
  # manifest lists the paths without DESTDIR.)
  set(own ${WORK_DIR}/own/opt/own-prefix)
  run(${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}/own ${CMAKE_COMMAND} --install ${BUILD_DIR}
      --prefix /opt/own-prefix --component runtime)
  file(STRINGS ${BUILD_DIR}/install_manifest_runtime.txt installed)
  foreach(file ${installed})
    string(FIND "${file}" "/opt/own-prefix/" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "--prefix /opt/own-prefix wrote outside it: ${file}")
    endif()
  endforeach()
  if(NOT EXISTS ${own}/etc/nas/strings/en_US/alertmessages.txt)
    message(FATAL_ERROR "--prefix /opt/own-prefix: catalogs not in <prefix>/etc/nas/strings")
  endif()
endif()

set(run_path ${root}/${LIBDIR})
nasalert_check_consumers()
message(STATUS "installed into ${stage}; both consumers ran")
