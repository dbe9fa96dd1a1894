// The browser engine of the whole program (engine_win.cpp): one environment, made with the
// profile folder and the options every view shares, and its recovery when the engine's browser
// process is lost. Every view of an environment closes with its browser process; the program
// then waits for that process to be gone (it holds the profile folder until then), makes a new
// environment with the same folder and options and creates its top-level views in it again. One
// handler for the program, whichever view reported the loss first.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "shell/shell.h"
#include "shell/win/webview2.h"

namespace qv::shell::win {

// The documented reasons an environment cannot be made, told apart for the user.
enum class EngineFailure {
  kRuntimeMissing,     // no runtime installed, or it was uninstalled under the program
  kFolderInUse,        // the profile folder's running browser process has other options
  kFolderNotWritable,  // the profile folder cannot be created or written
  kOther,
};
EngineFailure classify_engine_failure(HRESULT hr);

// What the user reads about the failure, in Chinese, with the way on; `folder` is the profile
// folder (none: the engine's default place).
std::wstring engine_failure_text(HRESULT hr, const std::optional<std::wstring>& folder);

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// A top-level view that lives in the program's environment (popup windows do not: they are
// closed when the browser process is lost).
class EngineClient {
 public:
  virtual ~EngineClient() = default;
  // The environment is there, the first time or again after a loss: create the view in it.
  virtual void engine_ready(ICoreWebView2Environment* environment) = 0;
  // The browser process is gone and the view with it: let go of every object of the engine.
  virtual void engine_lost() = 0;
  // The window that owns what the user is told.
  virtual HWND engine_owner() const = 0;
};

// Joins the client to the program's engine; the first one has the environment created with
// `create` (the loader's). When the engine refuses at once, the user has been told why and the
// error says so.
Result<void> join_engine(App& app, CreateEnvironmentFn create, EngineClient& client);
void leave_engine(App& app, EngineClient& client);

// A view's ProcessFailed reported the browser process lost.
void engine_browser_gone(App& app);

}  // namespace qv::shell::win
