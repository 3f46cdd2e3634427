# The layering check fails on a tree that breaks its rules, naming every offence, and leaves
# alone what the rules allow. layering_offences/ is that tree (its files are never compiled).
#   cmake -DCHECK=layering.cmake -DTREE=layering_offences -P layering_selftest.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${TREE}
            "-DLINKS_account=core_platform;core_relay;core_ui;Qt6::Widgets"
            "-DLINKS_relay=core_platform;$<LINK_ONLY:core_account>"
            "-DLINKS_messenger=core_platform;core_relay;core_account"
            "-DLINKS_config=core_messenger;core_engine"
            "-DLINKS_hostreach=deskhand_toolkit;core_platform"
            -P ${CHECK}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "the layering check passed a tree that breaks it:\n${output}")
endif()
set(expected
    "core/account/account_screen.h: #include \"core/screens/home_screen.h\": core/account may not include core/screens"
    "core/account/account_screen.h: #include \"core/ui/style.h\": core/account may not include core/ui"
    "core/relay/relay_session.cpp: #include \"core/account/account_state.h\": core/relay may not include core/account"
    "core/ui/relay_widget.h: #include \"core/relay/rpc_result.h\": core/ui may not include core/relay"
    "core/engine/direct_bridge.cpp: #include \"hostreach/host_system.h\": core/ never includes hostreach/"
    "core/gadgets/ is in no layer"
    "hostreach/core_logs.cpp: #include \"core/platform/logs.h\": hostreach/ never includes core/"
    "toolkit/host_toolkit.h: #include \"hostreach/host_system.h\": toolkit/ never includes hostreach/"
    "core_account links core_ui: core/account may not use core/ui"
    "core_account links Qt6::Widgets"
    "core_relay links core_account: core/relay may not use core/account"
    "hostreach links core_platform"
    "core/screens/colourful.cpp:2: \"#C7C7CC\" is a colour outside core/ui/style.h"
    "core/screens/colourful.cpp:3: \"QColor(0x\" is a colour outside core/ui/style.h"
    "14 layering offence(s)"  # and no more
)
foreach(offence IN LISTS expected)
    string(FIND "${output}" "${offence}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the layering check did not name: ${offence}\nIt said:\n${output}")
    endif()
endforeach()
foreach(allowed "core/config/allowed.cpp" "core/ui/style.h:" "core_messenger links"
                "core_config links")
    string(FIND "${output}" "${allowed}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "the layering check refused what is allowed (${allowed}):\n${output}")
    endif()
endforeach()
message(STATUS "the layering check names every offence of layering_offences/")
