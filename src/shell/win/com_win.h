// COM ownership and callbacks for the browser view: one reference per ComPtr, released with it;
// engine handlers as small COM objects around a std::function.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "platform/win_strings.h"
#include "shell/win/webview2.h"

namespace qv::shell::win {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already holds.
  static ComPtr adopt(T* p) {
    ComPtr out;
    out.p_ = p;
    return out;
  }
  // Takes a reference of its own.
  static ComPtr retain(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: drops what it held and hands out its slot.
  T** put() {
    reset();
    return &p_;
  }
  // Another interface of the same object; empty when the object does not have it.
  template <class U>
  ComPtr<U> query() const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(wv2::iid<U>(), reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A string the engine allocated with CoTaskMemAlloc.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(p_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }
  const wchar_t* get() const { return p_; }
  std::string utf8() const { return p_ ? qv::win::narrow(p_) : std::string(); }

 private:
  LPWSTR p_ = nullptr;
};

// A COM object implementing one or more interfaces besides IUnknown (the first answers for
// IUnknown), reference-counted (the engine may keep it after the view has gone: whatever it
// captures must tolerate that).
template <class First, class... More>
class ComObject : public First, public More... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) *out = static_cast<First*>(this);
    if (!*out && !(offer<First>(riid, out) || ... || offer<More>(riid, out))) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  template <class I>
  bool offer(REFIID riid, void** out) {
    if (!IsEqualIID(riid, wv2::iid<I>())) return false;
    *out = static_cast<I*>(this);
    return true;
  }

  std::atomic<ULONG> refs_{1};
};

namespace detail {

template <class Interface, class Method>
class Handler;

template <class Interface, class Owner, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final
    : public ComObject<Interface> {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  Fn fn_;
};

}  // namespace detail

// An engine callback (an ICoreWebView2...Handler) that runs fn with the Invoke arguments.
template <class Interface, class Fn>
ComPtr<Interface> make_handler(Fn fn) {
  using H = detail::Handler<Interface, decltype(&Interface::Invoke)>;
  return ComPtr<Interface>::adopt(new H(typename H::Fn(std::move(fn))));
}

}  // namespace qv::shell::win
