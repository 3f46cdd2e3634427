# The tests' folders mirror the tree: each is named as the part it tests (a folder of core/, or
# hostreach/, runner/, toolkit/, tools/ and its subfolders), or is one of the folders that test
# the whole program or serve the others.
# cmake -DSOURCE_DIR=<tree> -P tests_layout.cmake
cmake_minimum_required(VERSION 3.25)
set(whole_program e2e layering package screenshots support)
set(offences)
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}/tests" "${SOURCE_DIR}/tests/*")
foreach(entry IN LISTS entries)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/tests/${entry}" OR entry IN_LIST whole_program)
        continue()
    endif()
    if(IS_DIRECTORY "${SOURCE_DIR}/core/${entry}")
        continue()
    endif()
    if(IS_DIRECTORY "${SOURCE_DIR}/${entry}" AND NOT entry STREQUAL "tests")
        # A part beside the core: its subfolders of tests mirror its own.
        file(GLOB inner LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}/tests/${entry}"
             "${SOURCE_DIR}/tests/${entry}/*")
        foreach(sub IN LISTS inner)
            if(IS_DIRECTORY "${SOURCE_DIR}/tests/${entry}/${sub}" AND
               NOT IS_DIRECTORY "${SOURCE_DIR}/${entry}/${sub}")
                list(APPEND offences "tests/${entry}/${sub}/ mirrors no folder ${entry}/${sub}/")
            endif()
        endforeach()
        continue()
    endif()
    list(APPEND offences "tests/${entry}/ mirrors no folder of the tree (core/${entry}/ or ${entry}/)")
endforeach()
if(offences)
    list(JOIN offences "\n  " text)
    message(FATAL_ERROR "Test folders out of place:\n  ${text}")
endif()
message(STATUS "every test folder mirrors a part of the tree")
