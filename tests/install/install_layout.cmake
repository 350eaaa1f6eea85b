# Run by ctest (see CMakeLists.txt). Stops at the first fault with a message
# naming it.
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(full ${WORK_DIR}/prefix)
set(runtime ${WORK_DIR}/runtime)

# run(<what> <command...>): runs the command, fails with its output unless it exits 0.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_file path)
  if(NOT EXISTS ${path} OR IS_DIRECTORY ${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

function(expect_missing path)
  if(EXISTS ${path} OR IS_SYMLINK ${path})
    message(FATAL_ERROR "installed but should not be: ${path}")
  endif()
endfunction()

# expect_link(<path> <target>): <path> is a symbolic link to the file name <target>.
function(expect_link path target)
  if(NOT IS_SYMLINK ${path})
    message(FATAL_ERROR "not a symbolic link: ${path}")
  endif()
  file(READ_SYMLINK ${path} points)
  if(NOT points STREQUAL target)
    message(FATAL_ERROR "${path} points to ${points}, not ${target}")
  endif()
endfunction()

run("installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${full})
foreach(library htone32 kvzblur htonejob descreenmeasure)
  expect_link(${full}/${LIBDIR}/lib${library}.so lib${library}.so.0)
  expect_link(${full}/${LIBDIR}/lib${library}.so.0 lib${library}.so.0.1)
  expect_file(${full}/${LIBDIR}/lib${library}.so.0.1)
  if(IS_SYMLINK ${full}/${LIBDIR}/lib${library}.so.0.1)
    message(FATAL_ERROR "lib${library}.so.0.1 is a link, not the library")
  endif()
endforeach()
foreach(file ${BINDIR}/descreen ${INCLUDEDIR}/descreen/htone32.h ${INCLUDEDIR}/descreen/htone_job.h
             ${INCLUDEDIR}/descreen/screen_measure.h
             ${LIBDIR}/pkgconfig/descreen.pc ${LIBDIR}/pkgconfig/descreen-job.pc
             ${LIBDIR}/cmake/descreen/descreenConfig.cmake ${LIBDIR}/cmake/descreen/descreenConfigVersion.cmake
             ${MANDIR}/man1/descreen.1)
  expect_file(${full}/${file})
endforeach()

separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")

# pkg-config: flags from the installed descreen.pc, which names the prefix
# given at install time.
set(ENV{PKG_CONFIG_PATH} ${full}/${LIBDIR}/pkgconfig)
run("pkg-config" pkg-config --cflags --libs descreen)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
if(NOT run_output MATCHES "-I${full}/${INCLUDEDIR}/descreen")
  message(FATAL_ERROR "descreen.pc does not name the install prefix: ${run_output}")
endif()
set(host_pc ${WORK_DIR}/host-pkgconfig)
run("building the host with pkg-config" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${extra}
    ${TEST_DIR}/host.c -o ${host_pc} ${pc_flags})
run("the host built with pkg-config" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${full}/${LIBDIR} ${host_pc})
message(STATUS "pkg-config ${run_output}")
run("pkg-config of the job library" pkg-config --cflags --libs descreen-job)
separate_arguments(job_pc_flags UNIX_COMMAND "${run_output}")
set(job_host_pc ${WORK_DIR}/job-host-pkgconfig)
run("building the job host with pkg-config" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${extra}
    ${TEST_DIR}/job_host.c -o ${job_host_pc} ${job_pc_flags})
run("the job host built with pkg-config" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${full}/${LIBDIR} ${job_host_pc})

# The screen measurer's C function, from its installed header and library.
set(measure_host ${WORK_DIR}/measure-host)
run("building the measuring host" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${extra} ${TEST_DIR}/measure_host.c
    -o ${measure_host} -I${full}/${INCLUDEDIR}/descreen -L${full}/${LIBDIR} -ldescreenmeasure -lm)
run("the measuring host" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${full}/${LIBDIR} ${measure_host})
message(STATUS "the measuring host: ${run_output}")

# CMake: find_package(descreen) and the imported target, whose runpath the
# consumer's build gets.
run("configuring the CMake host" ${CMAKE_COMMAND} -G ${GENERATOR} -S ${TEST_DIR}/consumer -B ${WORK_DIR}/consumer
    -DCMAKE_PREFIX_PATH=${full} -DCMAKE_C_COMPILER=${C_COMPILER} -DHOST_SOURCE=${TEST_DIR}/host.c
    -DJOB_HOST_SOURCE=${TEST_DIR}/job_host.c
    "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run("building the CMake host" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("the host built with CMake" ${WORK_DIR}/consumer/host)
message(STATUS "find_package ${run_output}")
run("the job host built with CMake" ${WORK_DIR}/consumer/job_host)

# The runtime component alone, as a runtime package installs it: no header,
# no plain .so links. The filter still finds the blur component beside it.
run("installing the runtime component" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${runtime}
    --component runtime)
foreach(library htone32 kvzblur htonejob descreenmeasure)
  expect_missing(${runtime}/${LIBDIR}/lib${library}.so)
  expect_link(${runtime}/${LIBDIR}/lib${library}.so.0 lib${library}.so.0.1)
endforeach()
expect_missing(${runtime}/${INCLUDEDIR})
expect_missing(${runtime}/${LIBDIR}/pkgconfig)
expect_file(${runtime}/${MANDIR}/man1/descreen.1)
run("the host on the runtime component" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${runtime}/${LIBDIR} ${host_pc})
run("the job host on the runtime component" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${runtime}/${LIBDIR}
    ${job_host_pc})
run("the installed command" ${runtime}/${BINDIR}/descreen plan --scanner-dpi 600 --screen 85 --dpi 150
    --size 240x200px)
if(NOT run_output MATCHES "path: +blur")
  message(FATAL_ERROR "the installed command planned no blur job:\n${run_output}")
endif()
