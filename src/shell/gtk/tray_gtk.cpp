#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

class NoTray final : public Tray {
 public:
  NoTray(App& app, std::string id) : app_(app), id_(std::move(id)) {}
  const std::string& id() const override { return id_; }
  App& app() override { return app_; }
  void set_checked(std::string_view, bool) override {}

 private:
  App& app_;
  std::string id_;
};

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(App& app, TraySpec spec) {
  return std::unique_ptr<Tray>(std::make_unique<NoTray>(app, spec.id));
}

}  // namespace qv::shell::gtk
