# The engine-UI test watches notifications on the session bus and chooses the
# menu's Reload over it (GIO, found by dbus_doubles.cmake).
target_link_libraries(engine_ui_e2e_test PRIVATE e2e_dbus_doubles PkgConfig::GIO)
