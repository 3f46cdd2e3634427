# The version the build and the packages carry: the project version, and after it what git says
# about the checkout, so two builds of different commits never share a version.
#   tagged commit vX.Y.Z                 -> X.Y.Z
#   N commits after tag vX.Y.Z           -> X.Y.Z+N.gHASH
#   no release tag yet (N commits in all) -> PROJECT_VERSION~gitN.gHASH (a build before the
#                                           release: Debian sorts "~" before the release itself)
#   not a git checkout                   -> PROJECT_VERSION
# Read when CMake configures: scripts/package configures each time, so a package always names
# the commit it was built from. DESKHAND_VERSION_DATE is the commit's date (for changelogs and
# the AppStream release) and DESKHAND_VERSION_EPOCH the same in seconds (SOURCE_DATE_EPOCH for
# the manual pages) and DESKHAND_CHANGELOG_DATE in the changelogs' form, or today outside git.
set(DESKHAND_FULL_VERSION "${PROJECT_VERSION}")
string(TIMESTAMP DESKHAND_VERSION_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP DESKHAND_VERSION_EPOCH "%s" UTC)
string(TIMESTAMP DESKHAND_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --long --match "v[0-9]*"
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE described RESULT_VARIABLE describe_status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE commit RESULT_VARIABLE commit_status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%cs HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE commit_date RESULT_VARIABLE date_status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE commit_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%cD HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE commit_rfc2822 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(date_status EQUAL 0 AND commit_date MATCHES "^[0-9]+-[0-9]+-[0-9]+$"
       AND commit_epoch MATCHES "^[0-9]+$")
        set(DESKHAND_VERSION_DATE "${commit_date}")
        set(DESKHAND_VERSION_EPOCH "${commit_epoch}")
        set(DESKHAND_CHANGELOG_DATE "${commit_rfc2822}")
    endif()
    if(describe_status EQUAL 0 AND described MATCHES "^v([0-9][0-9.]*)-([0-9]+)-g([0-9a-f]+)$")
        if(CMAKE_MATCH_2 EQUAL 0)
            set(DESKHAND_FULL_VERSION "${CMAKE_MATCH_1}")
        else()
            set(DESKHAND_FULL_VERSION "${CMAKE_MATCH_1}+${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}")
        endif()
    elseif(commit_status EQUAL 0)
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        set(DESKHAND_FULL_VERSION "${PROJECT_VERSION}~git${count}.g${commit}")
    endif()
endif()
message(STATUS "Deskhand version ${DESKHAND_FULL_VERSION} (${DESKHAND_VERSION_DATE})")
