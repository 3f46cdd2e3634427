# The Relay protocol layer sits below the account session: nothing in core/relay includes
# core/account, and core_relay links nothing of it.
#   cmake -DSOURCE_DIR=... -DRELAY_LINKS=... -P relay_layering.cmake
file(GLOB relay_files "${SOURCE_DIR}/core/relay/*")
set(offenders)
foreach(path IN LISTS relay_files)
    file(STRINGS "${path}" includes REGEX "#include +[\"<]core/account/")
    if(includes)
        list(APPEND offenders "${path}: ${includes}")
    endif()
endforeach()
if(offenders)
    message(FATAL_ERROR "core/relay includes core/account:\n${offenders}")
endif()
if(RELAY_LINKS MATCHES "core_account")
    message(FATAL_ERROR "core_relay links core_account: ${RELAY_LINKS}")
endif()
message(STATUS "core/relay depends on nothing of core/account")
