# In-process D-Bus peers for end-to-end tests (see dbus_doubles.h): a
# notification server and a recorder of launcher-entry updates.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(e2e_dbus_doubles STATIC ${CMAKE_CURRENT_LIST_DIR}/dbus_doubles.cpp)
target_include_directories(e2e_dbus_doubles PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(e2e_dbus_doubles PUBLIC PkgConfig::GIO Threads::Threads)

target_link_libraries(page_commands_e2e_test PRIVATE e2e_dbus_doubles)
target_link_libraries(bridge_e2e_test PRIVATE e2e_dbus_doubles)
# The notification service's test drives the framework directly, without the shell.
target_link_libraries(notification_service_e2e_test PRIVATE e2e_dbus_doubles weft_gtk)
