/*
 * Builds the options object that every environment creation receives, together with the one custom
 * scheme registration it carries. Both classes are COM objects that only store values: setters
 * keep their own copies, and getters hand out fresh CoTaskMemAlloc memory that the caller frees.
 * The options start out with the SDK's target version, empty arguments and language, and sign-on
 * off. make_environment_options gives the local content scheme its rules and places it in the
 * options. Engine::start asks for a fresh object on each attempt, so retries after a loss get the
 * same settings.
 */
#include "shell/win/environment_options_win.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/local_content.h"

namespace qv::shell::win {
namespace {

// The runtime version the pinned SDK expects at least; taken from the SDK by the build.
constexpr const wchar_t* kTargetVersion = QV_WEBVIEW2_TARGET_VERSION;

// Clears `*out` first, so a failed call leaves the caller holding no pointer. The size counts the
// terminator: "abc" needs (3+1)*2 = 8 bytes, and memcpy copies the terminating zero with the text.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Empty text comes back as a null pointer with S_OK, not as an allocated "".
  if (text.empty()) return S_OK;
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  explicit SchemeRegistration(std::wstring name) : name_(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return copy_out(name_, name); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  // Both the array and each string in it are the caller's to free with CoTaskMemFree. If a copy
  // fails partway, the strings already copied and the array are freed, and the outputs stay 0 and
  // null.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    if (origins_.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (size_t i = 0; i < origins_.size(); ++i) {
      if (HRESULT hr = copy_out(origins_[i], &list[i]); FAILED(hr)) {
        for (size_t j = 0; j < i; ++j) CoTaskMemFree(list[j]);
        CoTaskMemFree(list);
        return hr;
      }
    }
    *count = static_cast<UINT32>(origins_.size());
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    // A zero count with a null pointer is accepted and empties the list. Any other call replaces
    // the whole list with copies of the strings.
    if (count && !origins) return E_POINTER;
    origins_.assign(origins, origins + count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = authority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

 private:
  std::wstring name_;
  BOOL secure_ = FALSE;
  BOOL authority_ = FALSE;
  std::vector<std::wstring> origins_;
};

// One object, two interfaces: the engine asks the first for the second.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return copy_out(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = sso_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    sso_ = allow;
    return S_OK;
  }

  // Each pointer in the returned array carries an extra AddRef. The caller releases each one and
  // frees the array; an empty list returns 0 and null without allocating.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (schemes_.empty()) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    for (size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i].get();
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    if (count && !registrations) return E_POINTER;
    // Replaces rather than appends. Retaining each registration keeps it alive for as long as
    // these options hold it.
    schemes_.clear();
    for (UINT32 i = 0; i < count; ++i)
      schemes_.push_back(ComPtr<ICoreWebView2CustomSchemeRegistration>::retain(registrations[i]));
    return S_OK;
  }

 private:
  // Only `target_` has a non-empty default. Until they are set, the other strings read back as
  // null pointers through copy_out.
  std::wstring arguments_, language_, target_ = kTargetVersion;
  BOOL sso_ = FALSE;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options() {
  auto scheme = ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
      new SchemeRegistration(qv::win::wide(kLocalContentScheme)));
  // Secure like the service's own https pages; an authority, so "localhost" is a host and the
  // origin a tuple. Its own origin is the one allowed origin: the engine refuses every request
  // that carries an Origin not listed, and a POST carries one even to its own origin. No other
  // origin may request it.
  scheme->put_TreatAsSecure(TRUE);
  scheme->put_HasAuthorityComponent(TRUE);
  const std::wstring own_origin = qv::win::wide(local_content_origin());
  // A one-entry array because SetAllowedOrigins takes a list. The pointer is valid only while
  // `own_origin` lives, and the setter copies it at once.
  LPCWSTR allowed[] = {own_origin.c_str()};
  scheme->SetAllowedOrigins(1, allowed);
  auto options = ComPtr<EnvironmentOptions>::adopt(new EnvironmentOptions);
  ICoreWebView2CustomSchemeRegistration* list[] = {scheme.get()};
  options->SetCustomSchemeRegistrations(1, list);
  // Hands out the object as its first interface; the scheme list is reached through the second
  // interface, on the same object.
  return ComPtr<ICoreWebView2EnvironmentOptions>::retain(
      static_cast<ICoreWebView2EnvironmentOptions*>(options.get()));
}

}  // namespace qv::shell::win
