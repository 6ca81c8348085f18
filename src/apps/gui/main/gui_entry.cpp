#include "apps/gui/gui_main.h"

int main(int argc, char** argv) { return qor::app_gui::zelvo_product_controller_main(argc, argv); }
