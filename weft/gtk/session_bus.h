// The session bus, reached without ever waiting for it: the connection is made
// asynchronously, and work that needs it runs in the default main context once
// it is there. A bus daemon that hangs then delays that work, never the caller.
#pragma once

#include <gio/gio.h>

#include <functional>

namespace weft::detail {

// Runs `task` in the default main context with the session bus connection: at
// once when called there and the bus is connected, otherwise as soon as it is.
// Tasks run in the order given. When the bus cannot be reached a task gets
// nullptr, and the next task tries to connect again. Any thread.
void with_session_bus(std::function<void(GDBusConnection* bus)> task);

// GLib ends the process when its shared session bus connection closes. A call
// must go on when the bus daemon goes away, so the connection only closes, and
// work that needs the bus later asks for it again (with_session_bus).
void outlive_session_bus(GDBusConnection* bus);

}  // namespace weft::detail
