# The menu's test reads the exported menu bar and chooses its items over the
# session bus with GIO (found by dbus_doubles.cmake).
target_link_libraries(menu_e2e_test PRIVATE PkgConfig::GIO)
