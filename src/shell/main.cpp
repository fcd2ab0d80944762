// The window application: the shell runs everything.
#include "platform/linux/shell/shell.h"

int main(int argc, char** argv) { return quorvane::shell::run(argc, argv); }
