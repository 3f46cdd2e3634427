# The layers of the tree, checked on its sources and on the core libraries' link lists.
#
# The application core is a stack of layers; a layer may include and link only the layers below
# it (core/X/ is the library core_X):
#
#   platform < relay < account < messenger < engine < config < screens < editor < startup
#
# core/editor is the YAML editor's page and parser, the library the screens load through their
# editor interface when the editor first opens.
# core/ui (the shared widgets and the palette) sits beside the stack: it builds on platform only,
# and only the layers that draw (screens, editor, startup) use it. Only ui, screens, editor and
# startup link Qt Widgets. Across the tree: core/ never includes hostreach/, hostreach/ never includes core/, and
# toolkit/ includes neither.
#
# The palette: every colour is named once, in core/ui/style.h; no colour literal (a "#RRGGBB"
# string, QColor(0x..) or QColor(r, g, b), an 0xRR, 0xGG, 0xBB triple) appears elsewhere in core/.
#
#   cmake -DSOURCE_DIR=<tree> [-DLINKS_<part>=<link list>...] -P layering.cmake
#
# Every offence is listed (file, line and the include, or the library and the link) before the
# check fails.
cmake_minimum_required(VERSION 3.25)
set(DESKHAND_LAYERS platform relay account messenger engine config screens editor startup)
set(DESKHAND_BESIDE ui)
set(DESKHAND_UI_USERS screens editor startup)
set(DESKHAND_WIDGET_PARTS ui screens editor startup)

# Whether core/<from> may use core/<to>; sets ${out} to TRUE or FALSE.
function(layer_allows from to out)
    set(allowed FALSE)
    list(FIND DESKHAND_LAYERS "${from}" from_rank)
    list(FIND DESKHAND_LAYERS "${to}" to_rank)
    if(from STREQUAL to OR to STREQUAL "platform")
        set(allowed TRUE)
    elseif(from STREQUAL "ui")
        set(allowed FALSE)
    elseif(to STREQUAL "ui")
        if(from IN_LIST DESKHAND_UI_USERS)
            set(allowed TRUE)
        endif()
    elseif(from_rank GREATER -1 AND to_rank GREATER -1 AND to_rank LESS from_rank)
        set(allowed TRUE)
    endif()
    set(${out} ${allowed} PARENT_SCOPE)
endfunction()

set(offences)
set(known_parts ${DESKHAND_LAYERS} ${DESKHAND_BESIDE})

# The source files of a folder of the tree, relative to SOURCE_DIR.
function(sources_of folder out)
    file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.h"
         "${SOURCE_DIR}/${folder}/*.hpp" "${SOURCE_DIR}/${folder}/*.cpp"
         "${SOURCE_DIR}/${folder}/*.mm")
    list(SORT files)
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# The lines of a file as a list; their semicolons and brackets (which lists would read) are
# shown as commas and parentheses.
function(lines_of path out)
    file(READ "${SOURCE_DIR}/${path}" content)
    string(REPLACE ";" "," content "${content}")
    string(REPLACE "[" "(" content "${content}")
    string(REPLACE "]" ")" content "${content}")
    string(REPLACE "\\" "/" content "${content}")
    string(REPLACE "\n" ";" content "${content}")
    set(${out} "${content}" PARENT_SCOPE)
endfunction()

# Every folder of core/ is a layer the check knows.
file(GLOB core_entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}/core" "${SOURCE_DIR}/core/*")
foreach(entry IN LISTS core_entries)
    if(IS_DIRECTORY "${SOURCE_DIR}/core/${entry}" AND NOT entry IN_LIST known_parts)
        list(APPEND offences "core/${entry}/ is in no layer: place it in tests/layering/layering.cmake")
    endif()
endforeach()

# Includes inside core/.
sources_of(core core_files)
foreach(path IN LISTS core_files)
    if(NOT path MATCHES "^core/([a-z_]+)/")
        continue()  # core/app.cpp, the top, gathers everything
    endif()
    set(from "${CMAKE_MATCH_1}")
    file(STRINGS "${SOURCE_DIR}/${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](core|hostreach)/")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line MATCHES "[\"<]hostreach/")
            list(APPEND offences "${path}: ${line}: core/ never includes hostreach/ (the host bridge is reached over the host channel)")
        elseif(line MATCHES "[\"<]core/([a-z_]+)/")
            set(to "${CMAKE_MATCH_1}")
            layer_allows("${from}" "${to}" ok)
            if(NOT ok)
                list(APPEND offences "${path}: ${line}: core/${from} may not include core/${to}")
            endif()
        endif()
    endforeach()
endforeach()

# Colour literals outside the palette.
set(hex "[0-9A-Fa-f]")
set(colour_literals
    "#${hex}${hex}${hex}${hex}${hex}${hex}"
    "QColor[ \t]*\\([ \t]*(0x|[0-9])"
    "qRgba?[ \t]*\\("
    "0x${hex}${hex}[ \t]*,[ \t]*0x${hex}${hex}[ \t]*,[ \t]*0x${hex}${hex}")
list(JOIN colour_literals "|" colour_literal)
foreach(path IN LISTS core_files)
    if(path MATCHES "^core/ui/style\\.(h|cpp)$")
        continue()
    endif()
    lines_of("${path}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line MATCHES "${colour_literal}")
            list(APPEND offences "${path}:${number}: \"${CMAKE_MATCH_0}\" is a colour outside core/ui/style.h (name it there)")
        endif()
    endforeach()
endforeach()

# hostreach/ and toolkit/ stay out of the core (and toolkit out of hostreach).
foreach(folder hostreach toolkit)
    sources_of(${folder} files)
    foreach(path IN LISTS files)
        file(STRINGS "${SOURCE_DIR}/${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](core|hostreach)/")
        foreach(line IN LISTS lines)
            string(STRIP "${line}" line)
            if(line MATCHES "[\"<]core/")
                list(APPEND offences "${path}: ${line}: ${folder}/ never includes core/")
            elseif(folder STREQUAL "toolkit")
                list(APPEND offences "${path}: ${line}: toolkit/ never includes hostreach/")
            endif()
        endforeach()
    endforeach()
endforeach()

# The core libraries' links (LINKS_<part>: what core_<part> links, privately or publicly).
foreach(from IN LISTS known_parts)
    if(NOT DEFINED LINKS_${from})
        continue()
    endif()
    foreach(item IN LISTS LINKS_${from})
        string(REGEX MATCHALL "core_[a-z_]+" linked "${item}")
        foreach(library IN LISTS linked)
            string(REGEX REPLACE "^core_" "" to "${library}")
            if(NOT to IN_LIST known_parts)
                list(APPEND offences "core_${from} links ${library}, which is in no layer")
                continue()
            endif()
            layer_allows("${from}" "${to}" ok)
            if(NOT ok)
                list(APPEND offences "core_${from} links ${library}: core/${from} may not use core/${to}")
            endif()
        endforeach()
        if(item MATCHES "Qt6::Widgets" AND NOT from IN_LIST DESKHAND_WIDGET_PARTS)
            list(JOIN DESKHAND_WIDGET_PARTS ", " drawing)
            list(APPEND offences "core_${from} links Qt6::Widgets: only ${drawing} draw")
        endif()
    endforeach()
endforeach()
foreach(item IN LISTS LINKS_hostreach)
    if(item MATCHES "core_[a-z_]+")
        list(APPEND offences "hostreach links ${CMAKE_MATCH_0}: hostreach/ never uses the core")
    endif()
endforeach()

if(offences)
    list(REMOVE_DUPLICATES offences)
    list(LENGTH offences count)
    list(JOIN offences "\n  " listed)
    message(FATAL_ERROR "${count} layering offence(s):\n  ${listed}")
endif()
list(JOIN DESKHAND_LAYERS " < " stack)
message(STATUS "The layers hold: ${stack}, ui beside")
