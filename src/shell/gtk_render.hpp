// How the window's web view draws: composited through GL, or painted on the
// processor alone, decided at start from what GL the machine offers. Private
// to the GTK front end (gtk_window.cpp).
#pragma once

#include <span>
#include <string_view>

#include <webkit2/webkit2.h>

namespace tessaro::shell::gtk {

// What the machine's GL drivers offer, as far as the view cares.
enum class GlOffer {
  // At least one device that is not a software rasteriser.
  hardware,
  // Only software rasterisers (llvmpipe, softpipe, SwiftShader), or none.
  software_only,
  // The drivers cannot say (no device enumeration); treated as hardware, so
  // a machine we cannot read keeps WebKit's own choice.
  unknown,
};

// One GL device as EGL describes it: the extensions it lists.
struct GlDevice {
  std::string_view extensions;
};

// Reads the offer from the devices EGL enumerates; `enumerable` is false when
// EGL has no device enumeration at all.
GlOffer gl_offer_of(bool enumerable, std::span<const GlDevice> devices);

// Asks EGL for its devices, without loading any driver or making a context.
GlOffer probe_gl_offer();

// The view's drawing, chosen from the offer.
struct Rendering {
  // False: WebKit paints without compositing, and so draws no backdrop
  // filter; the page is told so and draws its solid surfaces instead.
  bool composited = true;
};

Rendering choose_rendering(GlOffer offer);

// Sets the view's acceleration policy and, for an uncomposited one, marks the
// page's root `data-blur="none"` before its first paint. Called before the
// view loads anything.
void apply_rendering(WebKitWebView* view, const Rendering& rendering);

}  // namespace tessaro::shell::gtk
