// The program's entry point. The start-up and shutdown sequence lives in app.h, where the tests reach it.
#include "app.h"

int main(int argc, char* argv[]) {
    return orlinth::run_app(argc, argv);
}
