// zebvpointer: a pointer for a compositor whose seat has none (headless
// sway): moves a virtual pointer to a place on the screen and clicks there,
// as a person would. Test helper of the Wayland smoke test.
//
//   zebvpointer SCREEN_W SCREEN_H X Y [click]
//
// The pointer first rests away from the place, so that whatever is under
// the place sees it come in, then moves there, then clicks the left button.
#include <linux/input-event-codes.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

zwlr_virtual_pointer_manager_v1* manager = nullptr;

void Global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kListener = {Global, GlobalRemove};

uint32_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

void Pause(wl_display* display, int ms) {
  wl_display_roundtrip(display);
  usleep(static_cast<useconds_t>(ms) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: zebvpointer SCREEN_W SCREEN_H X Y [click]\n");
    return 2;
  }
  const uint32_t w = static_cast<uint32_t>(std::atoi(argv[1]));
  const uint32_t h = static_cast<uint32_t>(std::atoi(argv[2]));
  const uint32_t x = static_cast<uint32_t>(std::atoi(argv[3]));
  const uint32_t y = static_cast<uint32_t>(std::atoi(argv[4]));
  const bool click = argc > 5 && std::string(argv[5]) == "click";
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "zebvpointer: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, nullptr);
  wl_display_roundtrip(display);
  if (!manager) {
    std::fprintf(stderr, "zebvpointer: the compositor has no virtual pointers\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, nullptr);
  // Away first: the seat gains a pointer, and its clients get theirs.
  zwlr_virtual_pointer_v1_motion_absolute(pointer, Now(), w / 2, h / 2, w, h);
  zwlr_virtual_pointer_v1_frame(pointer);
  Pause(display, 400);
  zwlr_virtual_pointer_v1_motion_absolute(pointer, Now(), x, y, w, h);
  zwlr_virtual_pointer_v1_frame(pointer);
  Pause(display, 200);
  if (click) {
    zwlr_virtual_pointer_v1_button(pointer, Now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer);
    Pause(display, 50);
    zwlr_virtual_pointer_v1_button(pointer, Now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
    Pause(display, 200);
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(manager);
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
