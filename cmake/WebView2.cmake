# The WebView2 SDK is a pinned dependency, restored from NuGet into the build tree with the .NET
# SDK's own client (never committed). The package is checked against the SHA-256 kept here, so a
# changed or substituted package stops the configure step.
#
# Sets QV_WEBVIEW2_INCLUDE_DIR (WebView2.h) and QV_WEBVIEW2_LOADER (the x64 WebView2Loader.dll).
set(QV_WEBVIEW2_VERSION "1.0.3719.77")
set(QV_WEBVIEW2_SHA256 "2f6be3a10a1a8d6d1fde986af4131dab344f8181fffe75590824e0f4b037ed73")

set(qv_wv2_root "${CMAKE_BINARY_DIR}/nuget")
set(qv_wv2_dir "${qv_wv2_root}/packages/microsoft.web.webview2/${QV_WEBVIEW2_VERSION}")
set(qv_wv2_nupkg "${qv_wv2_dir}/microsoft.web.webview2.${QV_WEBVIEW2_VERSION}.nupkg")
set(qv_wv2_project "${PROJECT_SOURCE_DIR}/tools/webview2-sdk/webview2-sdk.csproj")

file(READ "${qv_wv2_project}" qv_wv2_project_text)
if(NOT qv_wv2_project_text MATCHES "Version=\"\\[${QV_WEBVIEW2_VERSION}\\]\"")
  message(FATAL_ERROR "${qv_wv2_project} does not pin Microsoft.Web.WebView2 ${QV_WEBVIEW2_VERSION}")
endif()

if(NOT EXISTS "${qv_wv2_nupkg}")
  find_program(QV_DOTNET dotnet)
  if(NOT QV_DOTNET)
    message(FATAL_ERROR "The Windows build needs the .NET SDK (dotnet) to restore the WebView2 SDK")
  endif()
  # The project is restored from a copy in the build tree, so its obj/ folder lands there too.
  file(COPY "${qv_wv2_project}" DESTINATION "${qv_wv2_root}/project")
  execute_process(
    COMMAND "${QV_DOTNET}" restore "${qv_wv2_root}/project/webview2-sdk.csproj"
            --packages "${qv_wv2_root}/packages" --nologo
    RESULT_VARIABLE qv_wv2_rc OUTPUT_VARIABLE qv_wv2_out ERROR_VARIABLE qv_wv2_out)
  if(NOT qv_wv2_rc EQUAL 0 OR NOT EXISTS "${qv_wv2_nupkg}")
    message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 ${QV_WEBVIEW2_VERSION} failed:\n${qv_wv2_out}")
  endif()
endif()

file(SHA256 "${qv_wv2_nupkg}" qv_wv2_sha)
if(NOT qv_wv2_sha STREQUAL QV_WEBVIEW2_SHA256)
  message(FATAL_ERROR "Microsoft.Web.WebView2 ${QV_WEBVIEW2_VERSION}: SHA-256 ${qv_wv2_sha}, "
                      "expected ${QV_WEBVIEW2_SHA256}; remove ${qv_wv2_root} and restore again")
endif()

set(QV_WEBVIEW2_INCLUDE_DIR "${qv_wv2_dir}/build/native/include")
set(QV_WEBVIEW2_LOADER "${qv_wv2_dir}/build/native/x64/WebView2Loader.dll")
