# Runs inside CPack before the disk image is made (CPACK_PRE_BUILD_SCRIPTS): the staged
# Deskhand.app gets Qt's frameworks and is signed by scripts/sign-mac, so the image holds
# exactly the signed bundle. The identity comes from DESKHAND_SIGN_IDENTITY in the environment
# (ad hoc when it is not set).
# The staging folder: CPack gives it under both names (they hold the same path).
set(staging "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT staging)
    set(staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
file(GLOB_RECURSE bundles LIST_DIRECTORIES true "${staging}/*.app")
list(FILTER bundles INCLUDE REGEX "/Deskhand\\.app$")
if(NOT bundles)
    message(FATAL_ERROR "sign_staged_bundle: no Deskhand.app under ${staging}")
endif()
foreach(bundle IN LISTS bundles)
    execute_process(COMMAND bash "${CPACK_DESKHAND_SIGN_MAC}" --bundle "${bundle}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "sign_staged_bundle: scripts/sign-mac --bundle failed (${status})")
    endif()
endforeach()
