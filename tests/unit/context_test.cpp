/*
 * Checks the application context that build_app_context assembles from the packaged assets: the
 * product identity and package fields, the single main window with every setting either given or
 * left unset, the build and packaging values, and the app-wide settings. Each test builds a fresh
 * context through built(), so no test depends on another's state. Values derived from
 * build_info::kServiceHost are compared against that constant, so the tests follow whatever host
 * the build targets.
 */
#include <gtest/gtest.h>

#include "core/app_context.h"
#include "core/build_info.h"

namespace qv {
namespace {

// Builds the context with an icon factory that returns a 2-by-1 icon of eight bytes, all set to 7;
// IdentityAndPackage checks that width of 2 to show this icon became the default window icon.
AppContext built() {
  auto ctx = build_app_context(packaged_assets(), [] {
    return std::optional<Icon>(Icon{2, 1, std::vector<uint8_t>(8, 7)});
  });
  // Prints the build error's message before value() is taken, so a failed build says why.
  EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error().message);
  return std::move(ctx).value();
}

TEST(Context, IdentityAndPackage) {
  AppContext ctx = built();
  const auto& id = ctx.config.identity;
  EXPECT_EQ(id.product_name, "栖禾小筑");
  // Counts bytes, not characters: the product name is four CJK characters of three UTF-8 bytes
  // each, and 4 × 3 = 12, so this fails if the text is held in another encoding.
  EXPECT_EQ(id.product_name.size(), 12u);
  EXPECT_EQ(id.version, "1.3.0");
  EXPECT_EQ(id.identifier, "com.pinecourt.quorvale");
  EXPECT_FALSE(id.main_binary_name);

  EXPECT_EQ(ctx.package.name, "栖禾小筑");
  // Version 1.3.0 parsed into SemVer, with the two trailing string parts empty.
  EXPECT_EQ(ctx.package.version, (SemVer{1, 3, 0, "", ""}));
  EXPECT_EQ(ctx.package.authors, "栖禾小筑");
  EXPECT_EQ(ctx.package.description, "栖禾小筑桌面客户端（微信扫码登录入口）");
  // Also in UTF-8 bytes: nineteen characters, the two full-width brackets included, at three bytes
  // each make 57.
  EXPECT_EQ(ctx.package.description.size(), 57u);
  EXPECT_EQ(ctx.package.package_name, "quorvale-desktop");
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 2u);
  EXPECT_EQ(ctx.pattern, BridgePattern::kPlain);
}

TEST(Context, TheOneWindow) {
  AppContext ctx = built();
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.config.windows[0];
  const std::string host(build_info::kServiceHost);
  EXPECT_EQ(w.label, "main");
  // The start page is the service host's /desktop-login over https.
  EXPECT_EQ(w.url.to_string(), "https://" + host + "/desktop-login");
  EXPECT_EQ(w.title, "栖禾小筑");
  // Width and height are compared as one pair, so a failure prints both.
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280.0, 820.0));
  EXPECT_EQ(w.min_width, 960.0);
  EXPECT_EQ(w.min_height, 640.0);

  // Each flag carries the camelCase name of its setting, so a failing check names the setting that
  // differs.
  struct Flag {
    const char* name;
    bool actual, expected;
  } flags[] = {
      {"create", w.create, true},
      {"center", w.center, true},
      {"resizable", w.resizable, true},
      {"maximizable", w.maximizable, true},
      {"minimizable", w.minimizable, true},
      {"closable", w.closable, true},
      {"fullscreen", w.fullscreen, false},
      {"maximized", w.maximized, false},
      {"visible", w.visible, true},
      {"focus", w.focus, true},
      {"focusable", w.focusable, true},
      {"decorations", w.decorations, true},
      {"transparent", w.transparent, false},
      {"shadow", w.shadow, true},
      {"alwaysOnTop", w.always_on_top, false},
      {"alwaysOnBottom", w.always_on_bottom, false},
      {"visibleOnAllWorkspaces", w.visible_on_all_workspaces, false},
      {"contentProtected", w.content_protected, false},
      {"skipTaskbar", w.skip_taskbar, false},
      {"noRedirectionBitmap", w.no_redirection_bitmap, false},
      {"dragDropEnabled", w.drag_drop_enabled, true},
      {"zoomHotkeysEnabled", w.zoom_hotkeys_enabled, false},
      {"incognito", w.incognito, false},
      {"useHttpsScheme", w.use_https_scheme, false},
      {"browserExtensionsEnabled", w.browser_extensions_enabled, false},
      {"javascriptDisabled", w.javascript_disabled, false},
      {"generalAutofillEnabled", w.general_autofill_enabled, true},
      {"allowLinkPreview", w.allow_link_preview, true},
  };
  for (const auto& f : flags) EXPECT_EQ(f.actual, f.expected) << f.name;

  // These optional settings must stay unset; each entry records whether its optional holds a
  // value.
  struct Unset {
    const char* name;
    bool set;
  } unset[] = {
      {"maxWidth", w.max_width.has_value()},
      {"maxHeight", w.max_height.has_value()},
      {"x", w.x.has_value()},
      {"y", w.y.has_value()},
      {"preventOverflow", w.prevent_overflow.has_value()},
      {"theme", w.theme.has_value()},
      {"backgroundColor", w.background_color.has_value()},
      {"windowClassname", w.window_classname.has_value()},
      {"parent", w.parent.has_value()},
      {"devtools", w.devtools.has_value()},
      {"userAgent", w.user_agent.has_value()},
      {"additionalBrowserArgs", w.additional_browser_args.has_value()},
      {"proxyUrl", w.proxy_url.has_value()},
      {"dataDirectory", w.data_directory.has_value()},
      {"backgroundThrottling", w.background_throttling.has_value()},
  };
  for (const auto& u : unset) EXPECT_FALSE(u.set) << u.name;
  EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::kDefault);
}

TEST(Context, BuildPackagingAndAppWideSettings) {
  AppContext ctx = built();
  const std::string host(build_info::kServiceHost);
  // The dev URL is the service root with a trailing slash, while service_origin() has none.
  EXPECT_EQ(ctx.config.build.dev_url.to_string(), "https://" + host + "/");
  EXPECT_EQ(ctx.service_origin(), "https://" + host);
  EXPECT_EQ(ctx.config.build.frontend_dist, "../src");
  EXPECT_FALSE(ctx.config.build.before_dev_command || ctx.config.build.before_build_command ||
               ctx.config.build.before_bundle_command || ctx.config.build.runner);
  EXPECT_TRUE(ctx.config.build.features.empty());
  EXPECT_TRUE(ctx.config.build.additional_watch_folders.empty());
  // Compared as a vector, so the order of the icon list counts as well as its contents.
  EXPECT_EQ(
      ctx.config.packaging.icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  const AppSettings& app = ctx.config.app;
  EXPECT_FALSE(app.csp || app.dev_csp);
  EXPECT_FALSE(app.dangerous_disable_asset_csp_modification || app.freeze_prototype ||
               app.asset_protocol_enabled || app.tray_icon_configured || app.with_global_api ||
               app.macos_private_api || app.enable_gtk_app_id);
  EXPECT_TRUE(app.asset_protocol_scope.empty() && app.capabilities.empty() && app.headers.empty() &&
              app.facility_settings.empty());
  EXPECT_EQ(app.pattern, BridgePattern::kPlain);
  // Exactly two packaged assets: the start page and the error page.
  ASSERT_EQ(ctx.assets.files.size(), 2u);
  EXPECT_TRUE(ctx.assets.files.count("/index.html"));
  EXPECT_TRUE(ctx.assets.files.count("/error.html"));
}

}  // namespace
}  // namespace qv
