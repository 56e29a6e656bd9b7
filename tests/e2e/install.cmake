# What `cmake --install` puts on a machine: the program, its desktop entry and
# its icons in the desktop's icon theme (see install/check_install.cmake).
add_test(NAME Install.PutsTheProgramItsDesktopEntryAndItsIconsInPlace
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                 -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/installed -P ${CMAKE_CURRENT_LIST_DIR}/install/check_install.cmake)
set_tests_properties(Install.PutsTheProgramItsDesktopEntryAndItsIconsInPlace PROPERTIES LABELS e2e TIMEOUT 120)
