// A plugin of the host that brings its own OpenCV error handler; the host
// installs it and may unload the plugin while the library holds that handler
// as the one it replaced.
extern "C" __attribute__((visibility("default"))) int pluginErrorHandler(int, const char*,
                                                                          const char*, const char*,
                                                                          int, void*) {
  return 0;
}
