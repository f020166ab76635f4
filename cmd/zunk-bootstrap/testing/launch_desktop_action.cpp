// launch-desktop-action ENTRY ACTION
//
// Starts an action of a desktop entry through GLib, the way a desktop's menu
// does when the user picks it, so tests can check what the entry runs.

#include <gio/gdesktopappinfo.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: launch-desktop-action ENTRY ACTION\n");
    return 2;
  }
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(argv[1]);
  if (info == nullptr) {
    std::fprintf(stderr, "launch-desktop-action: GLib cannot load %s\n", argv[1]);
    return 1;
  }
  if (!g_desktop_app_info_has_key(info, "Actions")) {
    std::fprintf(stderr, "launch-desktop-action: %s has no actions\n", argv[1]);
    g_object_unref(info);
    return 1;
  }
  g_desktop_app_info_launch_action(info, argv[2], nullptr);
  g_object_unref(info);
  return 0;
}
