// The web view's drawing on machines without a GPU. WebKit composites the page
// through GL; where GL is only a software rasteriser (llvmpipe in a virtual
// machine, a remote desktop or a headless server), that costs the web process
// painting threads, their malloc arenas and textures in ordinary memory, for
// a picture that painting on the processor gives as well. There the view
// paints without compositing. Machines with a GPU keep WebKit's own choice.
#include "shell/gtk_render.hpp"

#include <chrono>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <spdlog/spdlog.h>

namespace tessaro::shell::gtk {

namespace {

// Mesa marks its software device so; every other device EGL enumerates (a DRM
// render node, NVIDIA's own devices) draws on hardware.
constexpr std::string_view kSoftwareDevice = "EGL_MESA_device_software";

bool lists(std::string_view extensions, std::string_view name) {
  for (std::size_t at = 0; (at = extensions.find(name, at)) != std::string_view::npos;
       at += name.size()) {
    bool starts = at == 0 || extensions[at - 1] == ' ';
    std::size_t end = at + name.size();
    if (starts && (end == extensions.size() || extensions[end] == ' ')) return true;
  }
  return false;
}

// Tells the page, before its first paint, that backdrop filters are not drawn.
// The root element may not exist yet when a document-start script runs, so
// the mark then waits for it.
constexpr const char* kNoBlurScript =
    "(function () {"
    "  function mark() { document.documentElement.dataset.blur = 'none'; }"
    "  if (document.documentElement) mark();"
    "  else document.addEventListener('readystatechange', mark, { once: true });"
    "})();";

}  // namespace

GlOffer gl_offer_of(bool enumerable, std::span<const GlDevice> devices) {
  if (!enumerable) return GlOffer::unknown;
  for (const auto& device : devices)
    if (!lists(device.extensions, kSoftwareDevice)) return GlOffer::hardware;
  return GlOffer::software_only;
}

GlOffer probe_gl_offer() {
  auto started = std::chrono::steady_clock::now();
  // Device enumeration is a client extension: it needs no display, loads no
  // driver and makes no context, so asking costs next to nothing.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  bool enumerable =
      client && lists(client, "EGL_EXT_device_enumeration") && query_devices && query_string;
  std::vector<GlDevice> devices;
  if (enumerable) {
    EGLint count = 0;
    std::vector<EGLDeviceEXT> found;
    if (query_devices(0, nullptr, &count) && count > 0) {
      found.resize(static_cast<std::size_t>(count));
      if (!query_devices(count, found.data(), &count)) count = 0;
      found.resize(static_cast<std::size_t>(count));
    }
    for (EGLDeviceEXT device : found) {
      const char* extensions = query_string(device, EGL_EXTENSIONS);
      devices.push_back({extensions ? extensions : ""});
    }
  }
  GlOffer offer = gl_offer_of(enumerable, devices);
  auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  spdlog::debug("GL devices: {} ({}), asked in {} µs", devices.size(),
                offer == GlOffer::hardware        ? "hardware"
                : offer == GlOffer::software_only ? "software only"
                                                  : "not enumerable",
                spent.count());
  return offer;
}

Rendering choose_rendering(GlOffer offer) {
  return {.composited = offer != GlOffer::software_only};
}

void apply_rendering(WebKitWebView* view, const Rendering& rendering) {
  if (rendering.composited) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script =
      webkit_user_script_new(kNoBlurScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace tessaro::shell::gtk
