// The program library of zelvo_gui: every run that is not a report mode,
// entered by the small zelvo_gui program with its own argv. Its only export.
#include "apps/gui/gui_main.h"

extern "C" __attribute__((visibility("default"))) int zelvo_gui_app_main(int argc, char** argv) {
  return qor::app_gui::zelvo_product_controller_main(argc, argv);
}
