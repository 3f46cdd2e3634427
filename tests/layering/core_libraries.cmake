# What the application core loads at start: neither Qt Svg (the logo is a picture made at build
# time) nor protobuf's text format printer (the log lines write the relay's messages field by
# field), nor the editor's libraries (QScintilla, Qt Print Support, yaml-cpp: the editor library
# brings them when the editor first opens).
#   cmake -DCORE_LIBRARY=... -DNM=... -DREADELF=... -P core_libraries.cmake
execute_process(COMMAND ${READELF} -d ${CORE_LIBRARY} OUTPUT_VARIABLE dynamic
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "readelf failed on ${CORE_LIBRARY}")
endif()
string(REGEX MATCHALL "NEEDED[^\n]*" needed "${dynamic}")
if(needed MATCHES "Qt6Svg")
    message(FATAL_ERROR "${CORE_LIBRARY} needs Qt Svg:\n${needed}")
endif()
if(needed MATCHES "qscintilla|Qt6PrintSupport|yaml-cpp")
    message(FATAL_ERROR "${CORE_LIBRARY} needs one of the editor's libraries:\n${needed}")
endif()
execute_process(COMMAND ${NM} -D --undefined-only ${CORE_LIBRARY} OUTPUT_VARIABLE undefined
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "nm failed on ${CORE_LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*(protobuf[^\n]*TextFormat|QSvg)[^\n]*" offenders "${undefined}")
if(offenders)
    message(FATAL_ERROR "${CORE_LIBRARY} uses:\n${offenders}")
endif()
message(STATUS "${CORE_LIBRARY} uses neither Qt Svg, protobuf's text format nor the editor's libraries")
