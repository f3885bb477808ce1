# The checks of an installed nasalert, shared by the install test and the
# package test. The caller sets:
#   root       the install prefix as it lies on disk (below any staging root)
#   LIBDIR     the library directory below the prefix
#   catalogs   where the message catalogs lie on disk
#   rules      the alerting rules, below the prefix
#   WORK_DIR   scratch space for the consumers
#   run_path   the directories the loader searches for the installed
#              library and the platform libraries it links
#   CONSUMER_DIR, C_COMPILER, PKG_CONFIG, GENERATOR

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Every file of the library, its development files and the tool, in place.
function(nasalert_check_files)
  foreach(file ${LIBDIR}/libnasalert.so.1.0.0 include/nasalert.h ${LIBDIR}/pkgconfig/nasalert.pc
               ${LIBDIR}/cmake/nasalert/nasalertConfig.cmake
               ${LIBDIR}/cmake/nasalert/nasalertConfigVersion.cmake bin/nasalert ${rules})
    if(NOT EXISTS ${root}/${file})
      message(FATAL_ERROR "not installed: ${root}/${file}")
    endif()
  endforeach()
  if(NOT EXISTS ${root}/share/man/man1/nasalert.1 AND NOT EXISTS ${root}/share/man/man1/nasalert.1.gz)
    message(FATAL_ERROR "manual page not installed: ${root}/share/man/man1/nasalert.1")
  endif()
  foreach(link libnasalert.so libnasalert.so.1)
    if(NOT IS_SYMLINK ${root}/${LIBDIR}/${link})
      message(FATAL_ERROR "not a link: ${root}/${LIBDIR}/${link}")
    endif()
  endforeach()
  foreach(file en_US/alertmessages.txt en_US/systemmessages.txt fr_FR/systemmessages.txt)
    if(NOT EXISTS ${catalogs}/${file})
      message(FATAL_ERROR "catalog not installed: ${catalogs}/${file}")
    endif()
  endforeach()
  if(EXISTS ${catalogs}/README.md)
    message(FATAL_ERROR "the catalog guide is not a catalog: ${catalogs}/README.md")
  endif()
endfunction()

# The tool runs, and a C consumer builds and runs with pkg-config and with
# find_package.
function(nasalert_check_consumers)
  string(REPLACE ";" ":" path "${run_path}")
  set(runtime ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${path})
  run(${runtime} ${root}/bin/nasalert --version)
  if(NOT run_output MATCHES "^nasalert [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "installed tool says: ${run_output}")
  endif()

  if(NOT PKG_CONFIG)
    message(FATAL_ERROR "pkg-config is missing (scripts/bootstrap.sh installs it)")
  endif()
  set(pc ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${root}/${LIBDIR}/pkgconfig ${PKG_CONFIG})
  run(${pc} --cflags nasalert)
  separate_arguments(cflags UNIX_COMMAND "${run_output}")
  run(${pc} --libs nasalert)
  separate_arguments(libs UNIX_COMMAND "${run_output}")
  run(${runtime} ${C_COMPILER} -std=c99 -Wall -Werror ${cflags} ${CONSUMER_DIR}/consumer.c ${libs}
      -o ${WORK_DIR}/consumer-pkg-config)
  run(${runtime} ${WORK_DIR}/consumer-pkg-config)

  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR}/consumer -B ${WORK_DIR}/consumer-build -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${root})
  run(${runtime} ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
  run(${runtime} ${WORK_DIR}/consumer-build/consumer)
endfunction()
