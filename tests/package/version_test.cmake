# packaging/version.cmake on scratch git repositories: the version for a checkout without a
# release tag, on a tag, after a tag, and outside git.
#   cmake -DVERSION_CMAKE=packaging/version.cmake -DSCRATCH=DIR -P version_test.cmake
cmake_minimum_required(VERSION 3.25)
find_package(Git REQUIRED)
set(failures 0)

function(git dir)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -c user.name=t -c user.email=t@example.com
                            -c commit.gpgsign=false -c tag.gpgsign=false ${ARGN}
                    WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "git ${ARGN} failed in ${dir}")
    endif()
endfunction()

function(commits dir count)
    foreach(i RANGE 1 ${count})
        git("${dir}" commit --allow-empty -q -m "commit ${i}")
    endforeach()
endfunction()

function(short_head dir out)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD WORKING_DIRECTORY "${dir}"
                    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${out} "${hash}" PARENT_SCOPE)
endfunction()

# Runs version.cmake as the project in dir with version 0.1.0 and compares its answer; the
# versions in the order they were made are kept in seen.
set(seen)
function(expect name dir expected)
    set(PROJECT_SOURCE_DIR "${dir}")
    set(PROJECT_VERSION "0.1.0")
    include("${VERSION_CMAKE}")
    if(NOT DESKHAND_FULL_VERSION STREQUAL expected)
        message(SEND_ERROR "${name}: ${DESKHAND_FULL_VERSION}, expected ${expected}")
    elseif(NOT DESKHAND_VERSION_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$"
           OR NOT DESKHAND_VERSION_EPOCH MATCHES "^[0-9]+$")
        message(SEND_ERROR "${name}: date ${DESKHAND_VERSION_DATE}, epoch ${DESKHAND_VERSION_EPOCH}")
    else()
        message(STATUS "${name}: ${DESKHAND_FULL_VERSION}")
    endif()
    set(seen ${seen} "${DESKHAND_FULL_VERSION}" PARENT_SCOPE)
    # Debian's rule for an upstream version: a digit first, then letters, digits and . + ~
    if(NOT DESKHAND_FULL_VERSION MATCHES "^[0-9][A-Za-z0-9.+~]*$")
        message(SEND_ERROR "${name}: ${DESKHAND_FULL_VERSION} is no Debian upstream version")
    endif()
endfunction()

file(REMOVE_RECURSE "${SCRATCH}")
set(repo "${SCRATCH}/repo")
file(MAKE_DIRECTORY "${repo}")
git("${repo}" init -q)
commits("${repo}" 3)
short_head("${repo}" hash)
expect("no release tag" "${repo}" "0.1.0~git3.g${hash}")
# A tag that is not a release (no v and digits) changes nothing.
git("${repo}" tag -a nightly -m nightly)
expect("another tag" "${repo}" "0.1.0~git3.g${hash}")
commits("${repo}" 1)
short_head("${repo}" hash)
expect("a later commit" "${repo}" "0.1.0~git4.g${hash}")
git("${repo}" tag -a v0.1.0 -m v0.1.0)
expect("on the release tag" "${repo}" "0.1.0")
commits("${repo}" 2)
short_head("${repo}" hash)
expect("after the release tag" "${repo}" "0.1.0+2.g${hash}")
git("${repo}" tag -a v1.2.3 -m v1.2.3)
expect("on the next release tag" "${repo}" "1.2.3")
set(plain "${SCRATCH}/plain")
file(MAKE_DIRECTORY "${plain}")
expect("not a git checkout" "${plain}" "0.1.0")
# Each version made is newer than the one before it, as dpkg compares them (upgrades work).
find_program(DPKG dpkg)
if(DPKG)
    list(REMOVE_DUPLICATES seen)
    list(LENGTH seen count)
    math(EXPR last "${count} - 2")
    foreach(i RANGE ${last})
        math(EXPR j "${i} + 1")
        list(GET seen ${i} older)
        list(GET seen ${j} newer)
        execute_process(COMMAND ${DPKG} --compare-versions "${older}" lt "${newer}"
                        RESULT_VARIABLE later)
        if(NOT later EQUAL 0)
            message(SEND_ERROR "dpkg does not take ${newer} for newer than ${older}")
        endif()
    endforeach()
endif()
file(REMOVE_RECURSE "${SCRATCH}")
