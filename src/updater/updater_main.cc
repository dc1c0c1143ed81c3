// updater: started by the client with -key=value items when a newer client version exists.
#include "updater/updater_app.h"

int main(int argc, char** argv) { return UpdaterMain(argc, argv); }
