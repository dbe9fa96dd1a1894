# Turns config/app.json into C++ that materialises the application configuration.
# Only keys listed here are read; a missing key fails the configure step, so the data and the
# context cannot drift apart silently.

function(_qv_literal out value)
  set(${out} "R\"qv(${value})qv\"" PARENT_SCOPE)
endfunction()

# _qv_field(<out-code> <json> <kind> <c++ lvalue> <json path...>)
function(_qv_field out json kind lhs)
  string(JSON type ERROR_VARIABLE err TYPE "${json}" ${ARGN})
  if(err)
    message(FATAL_ERROR "config: missing key ${ARGN}: ${err}")
  endif()
  set(code "")
  if(type STREQUAL "NULL")
    if(NOT kind MATCHES "^opt")
      message(FATAL_ERROR "config: ${ARGN} must not be null")
    endif()
    set(code "  ${lhs} = std::nullopt;\n")
  else()
    string(JSON value GET "${json}" ${ARGN})
    string(REPLACE "@SERVICE_HOST@" "${QV_SERVICE_HOST}" value "${value}")
    if(kind MATCHES "str$")
      _qv_literal(lit "${value}")
      set(code "  ${lhs} = ${lit};\n")
    elseif(kind MATCHES "bool$")
      if(value)
        set(code "  ${lhs} = true;\n")
      else()
        set(code "  ${lhs} = false;\n")
      endif()
    elseif(kind MATCHES "num$")
      set(code "  ${lhs} = ${value};\n")
    elseif(kind STREQUAL "url")
      _qv_literal(lit "${value}")
      set(code "  if (auto u = Url::parse(${lit}); u) ${lhs} = std::move(u).value(); else return u.error();\n")
    elseif(kind STREQUAL "strlist")
      string(JSON n LENGTH "${json}" ${ARGN})
      set(code "  ${lhs}.clear();\n")
      if(n GREATER 0)
        math(EXPR last "${n} - 1")
        foreach(i RANGE ${last})
          string(JSON item GET "${json}" ${ARGN} ${i})
          _qv_literal(lit "${item}")
          string(APPEND code "  ${lhs}.push_back(${lit});\n")
        endforeach()
      endif()
    elseif(kind STREQUAL "theme")
      if(value STREQUAL "dark")
        set(code "  ${lhs} = Theme::kDark;\n")
      else()
        set(code "  ${lhs} = Theme::kLight;\n")
      endif()
    elseif(kind STREQUAL "scroll")
      if(value STREQUAL "fluentOverlay")
        set(code "  ${lhs} = ScrollBarStyle::kFluentOverlay;\n")
      else()
        set(code "  ${lhs} = ScrollBarStyle::kDefault;\n")
      endif()
    elseif(kind STREQUAL "pattern")
      if(value STREQUAL "isolation")
        set(code "  ${lhs} = BridgePattern::kIsolation;\n")
      else()
        set(code "  ${lhs} = BridgePattern::kPlain;\n")
      endif()
    else()
      message(FATAL_ERROR "config generator: unknown kind ${kind}")
    endif()
  endif()
  set(${out} "${${out}}${code}" PARENT_SCOPE)
endfunction()

function(qv_generate_config json_file out_file)
  file(READ "${json_file}" json)
  set(c "")
  _qv_field(c "${json}" str  "c.identity.product_name" productName)
  _qv_field(c "${json}" str  "c.identity.version" version)
  _qv_field(c "${json}" str  "c.identity.identifier" identifier)
  _qv_field(c "${json}" optstr "c.identity.main_binary_name" mainBinaryName)

  set(window_fields
    label:str:label create:bool:create url:url:url title:str:title width:num:width height:num:height
    minWidth:optnum:min_width minHeight:optnum:min_height maxWidth:optnum:max_width
    maxHeight:optnum:max_height x:optnum:x y:optnum:y center:bool:center
    preventOverflow:optbool:prevent_overflow resizable:bool:resizable maximizable:bool:maximizable
    minimizable:bool:minimizable closable:bool:closable fullscreen:bool:fullscreen
    maximized:bool:maximized visible:bool:visible focus:bool:focus focusable:bool:focusable
    decorations:bool:decorations transparent:bool:transparent shadow:bool:shadow
    alwaysOnTop:bool:always_on_top alwaysOnBottom:bool:always_on_bottom
    visibleOnAllWorkspaces:bool:visible_on_all_workspaces contentProtected:bool:content_protected
    skipTaskbar:bool:skip_taskbar theme:opttheme:theme backgroundColor:optstr:background_color
    windowClassname:optstr:window_classname parent:optstr:parent
    noRedirectionBitmap:bool:no_redirection_bitmap dragDropEnabled:bool:drag_drop_enabled
    zoomHotkeysEnabled:bool:zoom_hotkeys_enabled incognito:bool:incognito devtools:optbool:devtools
    userAgent:optstr:user_agent additionalBrowserArgs:optstr:additional_browser_args
    proxyUrl:optstr:proxy_url dataDirectory:optstr:data_directory
    useHttpsScheme:bool:use_https_scheme browserExtensionsEnabled:bool:browser_extensions_enabled
    backgroundThrottling:optbool:background_throttling javascriptDisabled:bool:javascript_disabled
    scrollBarStyle:scroll:scroll_bar_style generalAutofillEnabled:bool:general_autofill_enabled
    allowLinkPreview:bool:allow_link_preview)
  string(JSON nwin LENGTH "${json}" app windows)
  math(EXPR lastwin "${nwin} - 1")
  foreach(i RANGE ${lastwin})
    string(APPEND c "  {\n  WindowConfig w;\n")
    foreach(f IN LISTS window_fields)
      string(REPLACE ":" ";" parts "${f}")
      list(GET parts 0 key)
      list(GET parts 1 kind)
      list(GET parts 2 field)
      if(kind STREQUAL "opttheme")
        set(kind theme)
        string(JSON t TYPE "${json}" app windows ${i} ${key})
        if(t STREQUAL "NULL")
          set(kind opttheme)
        endif()
      endif()
      _qv_field(c "${json}" ${kind} "w.${field}" app windows ${i} ${key})
    endforeach()
    string(APPEND c "  c.windows.push_back(std::move(w));\n  }\n")
  endforeach()

  _qv_field(c "${json}" url "c.build.dev_url" build devUrl)
  _qv_field(c "${json}" str "c.build.frontend_dist" build frontendDist)
  _qv_field(c "${json}" optstr "c.build.before_dev_command" build beforeDevCommand)
  _qv_field(c "${json}" optstr "c.build.before_build_command" build beforeBuildCommand)
  _qv_field(c "${json}" optstr "c.build.before_bundle_command" build beforeBundleCommand)
  _qv_field(c "${json}" optstr "c.build.runner" build runner)
  _qv_field(c "${json}" strlist "c.build.features" build features)
  _qv_field(c "${json}" strlist "c.build.additional_watch_folders" build additionalWatchFolders)
  _qv_field(c "${json}" strlist "c.packaging.icons" bundle icon)

  _qv_field(c "${json}" optstr "c.app.csp" app security csp)
  _qv_field(c "${json}" optstr "c.app.dev_csp" app security devCsp)
  _qv_field(c "${json}" bool "c.app.dangerous_disable_asset_csp_modification" app security dangerousDisableAssetCspModification)
  _qv_field(c "${json}" bool "c.app.freeze_prototype" app security freezePrototype)
  _qv_field(c "${json}" bool "c.app.asset_protocol_enabled" app security assetProtocol enable)
  _qv_field(c "${json}" strlist "c.app.asset_protocol_scope" app security assetProtocol scope)
  _qv_field(c "${json}" pattern "c.app.pattern" app security pattern)
  _qv_field(c "${json}" strlist "c.app.capabilities" app security capabilities)
  string(JSON headers_type TYPE "${json}" app security headers)
  string(JSON tray_type TYPE "${json}" app trayIcon)
  if(NOT headers_type STREQUAL "NULL" OR NOT tray_type STREQUAL "NULL")
    message(FATAL_ERROR "config: extra headers and a configured tray icon are not supported")
  endif()
  string(APPEND c "  c.app.tray_icon_configured = false;\n")
  _qv_field(c "${json}" bool "c.app.with_global_api" app withGlobalApi)
  _qv_field(c "${json}" bool "c.app.macos_private_api" app macOSPrivateApi)
  _qv_field(c "${json}" bool "c.app.enable_gtk_app_id" app enableGTKAppId)
  string(JSON nplugins LENGTH "${json}" plugins)
  if(NOT nplugins EQUAL 0)
    message(FATAL_ERROR "config: no facility reads settings from the configuration")
  endif()

  set(p "")
  _qv_field(p "${json}" str "p.name" productName)
  _qv_field(p "${json}" str "p.authors" package authors)
  _qv_field(p "${json}" str "p.description" package description)
  _qv_field(p "${json}" str "p.package_name" package packageName)
  string(JSON version GET "${json}" version)

  set(content "// Generated from ${json_file} by cmake/GenerateConfig.cmake. Do not edit.
#include \"core/app_context.h\"

namespace qv {

Result<Config> generated_config() {
  Config c;
${c}  return c;
}

Result<PackageInfo> generated_package_info() {
  PackageInfo p;
${p}  auto version = SemVer::parse(\"${version}\");
  if (!version) return version.error();
  p.version = std::move(version).value();
  return p;
}

}  // namespace qv
")
  file(CONFIGURE OUTPUT "${out_file}" CONTENT "${content}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${json_file}")
endfunction()

# Turns config/permissions.json into C++ that materialises the permission data: which commands a
# page may call, from which kind of page and in which window, and the opener's URL scope.
function(_qv_grant_list out json)
  string(JSON n LENGTH "${json}")
  set(code "")
  if(n EQUAL 0)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON grant GET "${json}" ${i})
    string(JSON context GET "${grant}" context)
    set(g "Grant{")
    if(context STREQUAL "local")
      string(APPEND g "true, \"\", ")
    elseif(context STREQUAL "remote")
      string(JSON pattern GET "${grant}" url)
      _qv_literal(lit "${pattern}")
      string(APPEND g "false, ${lit}, ")
    else()
      message(FATAL_ERROR "permissions: context must be local or remote, not ${context}")
    endif()
    foreach(list windows webviews)
      string(JSON m LENGTH "${grant}" ${list})
      string(APPEND g "{")
      if(m GREATER 0)
        math(EXPR mlast "${m} - 1")
        foreach(j RANGE ${mlast})
          string(JSON item GET "${grant}" ${list} ${j})
          _qv_literal(lit "${item}")
          string(APPEND g "${lit}, ")
        endforeach()
      endif()
      string(APPEND g "}, ")
    endforeach()
    string(JSON scope_type ERROR_VARIABLE scope_missing TYPE "${grant}" scope)
    if(NOT scope_missing)  # the key exists
      message(FATAL_ERROR "permissions: per-command scopes are not supported")
    endif()
    string(APPEND g "std::nullopt}")
    string(JSON areas LENGTH "${grant}" commands)
    if(areas EQUAL 0)
      continue()
    endif()
    math(EXPR alast "${areas} - 1")
    foreach(a RANGE ${alast})
      string(JSON area MEMBER "${grant}" commands ${a})
      string(JSON k LENGTH "${grant}" commands ${area})
      math(EXPR klast "${k} - 1")
      foreach(c RANGE ${klast})
        string(JSON command GET "${grant}" commands ${area} ${c})
        if(NOT area MATCHES "^[a-z0-9_-]+$" OR NOT command MATCHES "^[a-z0-9_]+$")
          message(FATAL_ERROR "permissions: bad command name ${area}|${command}")
        endif()
        string(APPEND code "  m[\"plugin:${area}|${command}\"].push_back(${g});\n")
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

function(qv_generate_permissions json_file out_file)
  file(READ "${json_file}" json)
  string(JSON grants GET "${json}" grants)
  string(JSON denied GET "${json}" denied)
  _qv_grant_list(allowed_code "${grants}")
  _qv_grant_list(denied_code "${denied}")

  set(scopes_code "")
  string(JSON nscopes LENGTH "${json}" globalScopes)
  if(nscopes GREATER 0)
    math(EXPR slast "${nscopes} - 1")
    foreach(s RANGE ${slast})
      string(JSON area MEMBER "${json}" globalScopes ${s})
      string(APPEND scopes_code "  {\n  Scope s;\n")
      foreach(list allow deny)
        string(JSON m LENGTH "${json}" globalScopes ${area} ${list})
        if(m GREATER 0)
          math(EXPR mlast "${m} - 1")
          foreach(j RANGE ${mlast})
            string(JSON url GET "${json}" globalScopes ${area} ${list} ${j} url)
            _qv_literal(lit "${url}")
            string(APPEND scopes_code "  s.${list}.push_back(ScopeEntry{${lit}});\n")
          endforeach()
        endif()
      endforeach()
      string(APPEND scopes_code "  p.global_scopes.emplace(\"${area}\", std::move(s));\n  }\n")
    endforeach()
  endif()

  set(content "// Generated from ${json_file} by cmake/GenerateConfig.cmake. Do not edit.
#include \"core/app_context.h\"

namespace qv {

PermissionData generated_permissions() {
  PermissionData p;
  {
  auto& m = p.allowed;
${allowed_code}  }
  {
  auto& m = p.denied;
  (void)m;
${denied_code}  }
${scopes_code}  return p;
}

}  // namespace qv
")
  file(CONFIGURE OUTPUT "${out_file}" CONTENT "${content}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${json_file}")
endfunction()
