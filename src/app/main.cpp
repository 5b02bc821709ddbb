// Entry point: wires the core and the window together.
#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orlinth"));
    return 0;
}
