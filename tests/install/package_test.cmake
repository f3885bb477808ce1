# cmake -P script: builds the Debian packages of SOURCE_DIR for the build
# machine in a copy of the sources below WORK_DIR, unpacks them and checks
# what they install. Prints "package test skipped:" and stops where the
# packaging tools are missing.
set(stage ${WORK_DIR}/root)
set(root ${stage}/usr)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/check_installed.cmake)

foreach(tool dpkg-buildpackage dpkg-checkbuilddeps dpkg-deb dpkg-architecture dh)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(STATUS "package test skipped: ${tool} is missing (scripts/bootstrap.sh installs debhelper "
                   "and dpkg-dev)")
    return()
  endif()
endforeach()
run(${found_dpkg-architecture} -qDEB_HOST_MULTIARCH)
string(STRIP "${run_output}" multiarch)
set(LIBDIR lib/${multiarch})

# ---- A copy of the sources, without build trees ----
# The package build writes into its source tree (debian/, the build
# directory) and puts the packages beside it: both stay below WORK_DIR.
set(source ${WORK_DIR}/src)
file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/* ${SOURCE_DIR}/.*)
foreach(entry ${entries})
  if(NOT entry MATCHES "^(build|out|\\.git|obj-.*)$")
    file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${source})
  endif()
endforeach()

# A machine that lacks one of the packages' build dependencies cannot
# build them: that is its setup, not a fault of the packages.
execute_process(COMMAND ${found_dpkg-checkbuilddeps} -Pnocheck WORKING_DIRECTORY ${source}
  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT status EQUAL 0)
  string(STRIP "${err}" err)
  message(STATUS "package test skipped: ${err}")
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()

# ---- The firmware build only: no tests, no debug symbol packages ----
run(${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=DEB_BUILD_PROFILES
    "DEB_BUILD_OPTIONS=nocheck noautodbgsym parallel=${JOBS}"
    ${CMAKE_COMMAND} -E chdir ${source} ${found_dpkg-buildpackage} -b -us -uc -Pnocheck)
file(REMOVE_RECURSE ${source})

# ---- Each package holds its own paths only ----
set(lib_path "usr/lib/${multiarch}")
set(owned_libnasalert1 "etc/nas/strings/[A-Za-z_]+/(alert|system)messages\\.txt"
    "${lib_path}/libnasalert\\.so\\.1(\\.[0-9]+\\.[0-9]+)?")
set(owned_libnasalert-dev "usr/include/nasalert\\.h" "${lib_path}/libnasalert\\.so"
    "${lib_path}/pkgconfig/nasalert\\.pc" "${lib_path}/cmake/nasalert/nasalertConfig(Version)?\\.cmake")
set(owned_nasalert "usr/bin/nasalert" "usr/share/man/man1/nasalert\\.1\\.gz"
    "usr/share/doc/nasalert/nasalert-rules(\\.test)?\\.yml")
foreach(package libnasalert1 libnasalert-dev nasalert)
  file(GLOB deb ${WORK_DIR}/${package}_*.deb)
  if(NOT deb)
    message(FATAL_ERROR "no package ${package} was built")
  endif()
  set(own ${WORK_DIR}/unpacked/${package})
  file(MAKE_DIRECTORY ${own})
  run(${found_dpkg-deb} -x ${deb} ${own})
  run(${found_dpkg-deb} -x ${deb} ${stage})
  file(GLOB_RECURSE files RELATIVE ${own} LIST_DIRECTORIES false ${own}/*)
  foreach(file ${files})
    set(owned FALSE)
    foreach(pattern ${owned_${package}} "usr/share/doc/${package}/(changelog(\\.Debian)?\\.gz|copyright)")
      if(file MATCHES "^${pattern}$")
        set(owned TRUE)
      endif()
    endforeach()
    if(NOT owned)
      message(FATAL_ERROR "${package} installs ${file}, outside its paths")
    endif()
  endforeach()
endforeach()

# ---- A program linked against the library depends on its package ----
file(GLOB deb ${WORK_DIR}/nasalert_*.deb)
run(${found_dpkg-deb} -f ${deb} Depends)
if(NOT run_output MATCHES "(^|, )libnasalert1 \\(>= [0-9]")
  message(FATAL_ERROR "nasalert does not depend on a version of libnasalert1: ${run_output}")
endif()

# ---- The unpacked files work ----
set(catalogs ${stage}/etc/nas/strings)
set(rules share/doc/nasalert/nasalert-rules.yml)
nasalert_check_files()
set(run_path ${root}/${LIBDIR} ${STANDIN_DIR})
nasalert_check_consumers()
message(STATUS "packages built and unpacked into ${stage}; the tool and both consumers ran")
