// The window application: the shell runs everything.
#include "shell/linux/shell.h"

int main(int argc, char** argv) { return quorvane::shell::run(argc, argv); }
