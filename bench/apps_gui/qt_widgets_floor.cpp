// The smallest program that links Qt Widgets and ends at once without an
// application: the start-up floor of any Qt program on this machine, which
// zelvo_gui's report modes stay under by not loading Qt at all; for
// gui_report_modes_bench to compare against.
#include <QApplication>

int main(int argc, char** argv) {
  // Never true as the bench runs it; keeps the library in use.
  if (argc > 99) {
    QApplication app(argc, argv);
    return QApplication::exec();
  }
  return 0;
}
