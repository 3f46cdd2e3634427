# macOS: Deskhand.app (built by runner/CMakeLists.txt with the core, the toolkit and
# hostreach.framework inside) in a disk image with a link to /Applications.
#   cpack --config build/mac/CPackConfig.cmake      an unsigned image, for trying it
#   bash scripts/sign-mac build/mac                  signed, notarised and stapled
# Before the image is made, packaging/mac/sign_staged_bundle.cmake puts Qt's frameworks into
# the staged bundle (macdeployqt) and signs it with scripts/sign-mac when an identity is given.
install(TARGETS Deskhand BUNDLE DESTINATION . COMPONENT deskhand)

set(CPACK_PACKAGE_NAME "Deskhand")
set(CPACK_PACKAGE_VENDOR "Talvo")
set(CPACK_PACKAGE_VERSION "${DESKHAND_FULL_VERSION}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_PACKAGE_FILE_NAME "Deskhand-${DESKHAND_FULL_VERSION}")
set(CPACK_GENERATOR "DragNDrop")
set(CPACK_COMPONENTS_ALL deskhand)
set(CPACK_DMG_VOLUME_NAME "Deskhand")
set(CPACK_DMG_FORMAT "UDZO")
set(CPACK_DMG_FILESYSTEM "APFS")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/sign_staged_bundle.cmake")
set(DESKHAND_SIGN_MAC "${PROJECT_SOURCE_DIR}/scripts/sign-mac")
# Read by the pre-build script through CPackConfig.cmake.
set(CPACK_DESKHAND_SIGN_MAC "${DESKHAND_SIGN_MAC}")
include(CPack)
