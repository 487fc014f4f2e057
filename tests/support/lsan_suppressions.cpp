// Leaks that belong to desktop libraries under the window tests and that the program cannot
// free: fontconfig keeps parts of its configuration (how much depends on the length of the
// configuration folders' paths), and Qt's xcb platform a D-Bus connection buffer, until the
// process ends. Every test program is linked with this list.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig\n"
         "leak:libdbus-1\n";
}
