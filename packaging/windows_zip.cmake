# The Windows download: varnolink-<version>-windows-x86_64.zip holding
# varnolink.exe, README.md and LICENSE at the top, and the development relay in a
# folder of its own that says what it is (for trying the client out, not a relay
# to run in production). `cpack --config build-windows/CPackConfig.cmake` makes it.
install(TARGETS varnolink RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(TARGETS devrelay RUNTIME DESTINATION development-tools)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME varnolink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The varnolink developers")
set(CPACK_PACKAGE_FILE_NAME varnolink-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
