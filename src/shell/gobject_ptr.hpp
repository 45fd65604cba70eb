#pragma once
// Owning wrappers of GLib handles, so every reference is released on the line that took it.
//
// Web-engine objects (WebKit's GObjects, JavaScriptCore contexts and values, script message
// replies) may be made and released on the main thread only: whoever holds one of these wrappers
// off the main thread must hand it back to the main loop before it goes out of scope.

#include <memory>

#include <glib-object.h>
#include <glib.h>

namespace larkspur::shell {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A handle of a boxed or reference-counted type that is not a GObject, released by its own
// function (g_bytes_unref, webkit_user_script_unref, ...).
template <class T, void (*Release)(T*)>
struct ReleaseWith {
  void operator()(T* p) const {
    if (p) Release(p);
  }
};
template <class T, void (*Release)(T*)>
using GHandle = std::unique_ptr<T, ReleaseWith<T, Release>>;

}  // namespace larkspur::shell
