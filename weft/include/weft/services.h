// The platform services that an application registers by name.
#pragma once

#include <memory>
#include <string_view>

#include "weft/app.h"

namespace weft {

// Opens URLs with the system's default handler for their scheme.
class OpenerService : public Service {
 public:
  static constexpr std::string_view service_name = "opener";
  std::string_view name() const override { return service_name; }
};

// Native message dialogs.
class DialogService : public Service {
 public:
  static constexpr std::string_view service_name = "dialog";
  std::string_view name() const override { return service_name; }
};

// Native notifications and the user's responses to them.
class NotificationService : public Service {
 public:
  static constexpr std::string_view service_name = "notification";
  std::string_view name() const override { return service_name; }
};

// The URLs the application was opened with, at launch and later.
class DeepLinkService : public Service {
 public:
  static constexpr std::string_view service_name = "deep-link";
  std::string_view name() const override { return service_name; }
};

}  // namespace weft
