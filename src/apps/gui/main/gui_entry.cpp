#include "apps/gui/interim_entry.h"

int main(int argc, char** argv) { return qor::app_gui::run_interim_entry(argc, argv); }
