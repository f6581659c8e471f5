// The rendering choice from what EGL says of the machine's GL devices: only a
// machine whose every device is a software rasteriser paints without
// compositing; anything EGL cannot tell keeps WebKit's own choice.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/gtk_render.hpp"

namespace tessaro::shell::gtk {
namespace {

// A software device can list a render node as well, so the render node extension alone does not
// prove hardware.
constexpr const char* kLlvmpipe = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
constexpr const char* kRenderNode = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
// Has no render node extension and still counts as hardware, because the software mark is missing.
constexpr const char* kNvidia = "EGL_NV_device_cuda EGL_EXT_device_drm";

struct OfferCase {
  const char* name;
  bool enumerable;
  // One string per device, holding its extension names separated by spaces.
  std::vector<const char*> devices;
  GlOffer offer;
};

TEST(GlOffer, ReadFromTheDevicesExtensions) {
  // One device without the software mark is enough for hardware, wherever it stands in the list.
  // An empty list has no such device and so counts as software only. The mark must match a whole
  // name, so EGL_MESA_device_softwareX does not count.
  const std::vector<OfferCase> cases = {
      {"no device enumeration", false, {}, GlOffer::unknown},
      {"no enumeration, whatever the list", false, {kLlvmpipe}, GlOffer::unknown},
      {"llvmpipe alone", true, {kLlvmpipe}, GlOffer::software_only},
      {"no device at all", true, {}, GlOffer::software_only},
      {"a render node beside llvmpipe", true, {kRenderNode, kLlvmpipe}, GlOffer::hardware},
      {"llvmpipe listed first", true, {kLlvmpipe, kRenderNode}, GlOffer::hardware},
      {"NVIDIA's own device", true, {kNvidia}, GlOffer::hardware},
      {"a device with no extensions", true, {""}, GlOffer::hardware},
      {"a longer name is another extension",
       true,
       {"EGL_MESA_device_softwareX"},
       GlOffer::hardware},
      {"the mark alone", true, {"EGL_MESA_device_software"}, GlOffer::software_only},
  };
  for (const auto& c : cases) {
    std::vector<GlDevice> devices;
    for (const char* extensions : c.devices) devices.push_back({extensions});
    EXPECT_EQ(gl_offer_of(c.enumerable, devices), c.offer) << c.name;
  }
}

// Unknown is grouped with hardware: compositing is given up only on a definite software_only.
TEST(GlOffer, OnlySoftwareGlTurnsCompositingOff) {
  EXPECT_FALSE(choose_rendering(GlOffer::software_only).composited);
  EXPECT_TRUE(choose_rendering(GlOffer::hardware).composited);
  EXPECT_TRUE(choose_rendering(GlOffer::unknown).composited);
}

}  // namespace
}  // namespace tessaro::shell::gtk
