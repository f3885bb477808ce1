# cmake -P script: install BUILD_DIR into WORK_DIR/stage and build consumers.
set(prefix /opt/nasalert)
set(stage ${WORK_DIR}/stage)
set(root ${stage}${prefix})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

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
foreach(file ${LIBDIR}/libnasalert.so.1.0.0 include/nasalert.h ${LIBDIR}/pkgconfig/nasalert.pc
             ${LIBDIR}/cmake/nasalert/nasalertConfig.cmake ${LIBDIR}/cmake/nasalert/nasalertConfigVersion.cmake
             bin/nasalert share/man/man1/nasalert.1 share/nasalert/nasalert-rules.yml)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "not installed: ${prefix}/${file}")
  endif()
endforeach()
foreach(link libnasalert.so libnasalert.so.1)
  if(NOT IS_SYMLINK ${root}/${LIBDIR}/${link})
    message(FATAL_ERROR "not a link: ${prefix}/${LIBDIR}/${link}")
  endif()
endforeach()
foreach(file en_US/alertmessages.txt en_US/systemmessages.txt fr_FR/systemmessages.txt)
  if(NOT EXISTS ${catalogs}/${file})
    message(FATAL_ERROR "catalog not installed: ${catalogs}/${file}")
  endif()
endforeach()
if(EXISTS ${catalogs}/README.md)
  message(FATAL_ERROR "the catalog guide is not a catalog: ${CATALOG_DIR}/README.md")
endif()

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

set(runtime ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/${LIBDIR})
run(${runtime} ${root}/bin/nasalert --version)
if(NOT run_output MATCHES "^nasalert [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "installed tool says: ${run_output}")
endif()

# ---- A consumer built with pkg-config ----
if(PKG_CONFIG)
  set(pc ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${root}/${LIBDIR}/pkgconfig ${PKG_CONFIG})
  run(${pc} --cflags nasalert)
  separate_arguments(cflags UNIX_COMMAND "${run_output}")
  run(${pc} --libs nasalert)
  separate_arguments(libs UNIX_COMMAND "${run_output}")
  run(${runtime} ${C_COMPILER} -std=c99 -Wall -Werror ${cflags} ${CONSUMER_DIR}/consumer.c ${libs}
      -o ${WORK_DIR}/consumer-pkg-config)
  run(${runtime} ${WORK_DIR}/consumer-pkg-config)
else()
  message(FATAL_ERROR "pkg-config is missing (scripts/bootstrap.sh installs it)")
endif()

# ---- A consumer built with find_package ----
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR}/consumer -B ${WORK_DIR}/consumer-build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${root})
run(${runtime} ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
run(${runtime} ${WORK_DIR}/consumer-build/consumer)
message(STATUS "installed into ${stage}; both consumers ran")
